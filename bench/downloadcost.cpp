// What one picture's download costs the program, apart from the window and
// the browser: the address fetched through HttpClient into a PictureFile
// at path, as a run saves a picture, the given number of times. Each round
// prints its wall time, MB/s and the CPU time it took (user and system), to
// set beside curl's for the same file (`/usr/bin/time curl -o path address`)
// and to profile with perf.
//
//   tessavo_downloadcost http://127.0.0.1:port/big.jpg /some/folder/big.jpg 5

#include "curlmultidriver.h"
#include "httpclient.h"
#include "picturefile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s address path [rounds]\n", argv[0]);
        return 2;
    }
    const QString address = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;

    CurlMultiDriver driver;
    HttpClient client(&driver);
    std::unique_ptr<PictureFile> file;
    QElapsedTimer clock;
    double cpuAtStart = 0;
    int round = 0;
    int failed = 0;
    std::function<void()> next = [&] {
        if (round++ == rounds) {
            app.exit(failed);
            return;
        }
        file = std::make_unique<PictureFile>(path);
        if (!file->open()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file->errorString()));
            app.exit(1);
            return;
        }
        clock.start();
        cpuAtStart = cpuSeconds();
        HttpReply *reply = client.get(address, [f = file.get()](QByteArrayView piece) { return f->write(piece); });
        QObject::connect(reply, &HttpReply::finished, &app, [&](const HttpResult &result) {
            const bool saved = result.ok && file->commit();
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            std::printf("%s %.3f s %.1f MB/s, CPU %.3f s\n", saved ? "saved" : qPrintable(result.errorString), seconds,
                        double(file->size()) / seconds / 1e6, cpuSeconds() - cpuAtStart);
            failed += saved ? 0 : 1;
            file.reset();
            QTimer::singleShot(0, &app, next);
        });
    };
    QTimer::singleShot(0, &app, next);
    return app.exec();
}
