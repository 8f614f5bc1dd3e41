// What a tooltip's picture costs: for camera photos and for files made to
// cost far more than their size, the time jpegThumbnail takes and the
// memory it adds at its peak, each file in a child process of its own so
// that the peak is its own. Prints one table row per file; files given on
// the command line are measured too.
//
// tessavo_thumbnailcost [--keep DIR] [FILE...]

#include "jpegfixture.h"
#include "jpegthumbnail.h"
#include "processmemory.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Case
{
    const char *name;
    QByteArray bytes;
};

// A photo-like picture: smooth, with fine detail that does not compress away.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    quint32 seed = 7;
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = int(seed >> 28);
            line[3 * x] = uchar(255 * x / width / 2 + grain);
            line[3 * x + 1] = uchar(255 * y / height / 2 + grain);
            line[3 * x + 2] = uchar(96 + grain);
        }
    }
    return image;
}

QByteArray encoded(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Milliseconds and peak KiB added, from a child that decodes path; false
// when the child failed.
bool measure(const QString &path, double *ms, qint64 *peakKiB, QSize *size)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        close(pipeEnds[0]);
        const qint64 before = processUsage(getpid()).rssKiB;
        QElapsedTimer clock;
        clock.start();
        const QImage thumbnail = jpegThumbnail(path, QSize(160, 160));
        const double took = clock.nsecsElapsed() / 1e6;
        const qint64 peak = processUsage(getpid()).peakRssKiB - before;
        const QByteArray line = QByteArray::number(took, 'f', 1) + ' ' + QByteArray::number(peak) + ' '
                + QByteArray::number(thumbnail.width()) + ' ' + QByteArray::number(thumbnail.height());
        [[maybe_unused]] const ssize_t written = write(pipeEnds[1], line.constData(), size_t(line.size()));
        _exit(0);
    }
    close(pipeEnds[1]);
    char buffer[128] = {};
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer - 1);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const QList<QByteArray> fields = QByteArray(buffer, got > 0 ? got : 0).split(' ');
    if (!WIFEXITED(status) || fields.size() != 4)
        return false;
    *ms = fields.at(0).toDouble();
    *peakKiB = fields.at(1).toLongLong();
    *size = QSize(fields.at(2).toInt(), fields.at(3).toInt());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    QString keep;
    if (arguments.size() >= 2 && arguments.constFirst() == QLatin1String("--keep")) {
        keep = arguments.at(1);
        arguments = arguments.mid(2);
    }
    QTemporaryDir scratch;
    const QDir folder(keep.isEmpty() ? scratch.path() : keep);
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return 1;

    std::fprintf(stderr, "making the pictures...\n");
    const QImage camera = photo(6000, 4000);
    // Flat: its scans are nearly empty, so the file is small.
    QImage square(8192, 8192, QImage::Format_RGB888);
    square.fill(QColor(90, 120, 150));
    const QList<Case> cases{
        { "24 MP photo", encoded(camera) },
        { "24 MP photo, progressive", makeProgressiveJpeg(camera) },
        { "declares 65000 x 65000", withDeclaredSize(makeJpeg(16, 16), 65000, 65000) },
        { "progressive, declares 12000 x 12000", withDeclaredSize(makeProgressiveJpeg(photo(64, 64)), 12000, 12000) },
        { "8192 x 8192, progressive in 190 scans", makeProgressiveJpeg(square, 190) },
    };
    QStringList paths;
    QStringList names;
    for (const Case &c : cases) {
        const QString path = folder.filePath(QString::fromLatin1(c.name).replace(u' ', u'-') + QLatin1String(".jpg"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(c.bytes) != c.bytes.size())
            return 1;
        paths.append(path);
        names.append(QString::fromLatin1(c.name));
    }
    for (const QString &path : arguments) {
        paths.append(path);
        names.append(QFileInfo(path).fileName());
    }

    std::printf("| file | bytes | ms | peak MB added | thumbnail |\n|---|---|---|---|---|\n");
    for (int i = 0; i < paths.size(); ++i) {
        double ms = 0;
        qint64 peakKiB = 0;
        QSize size;
        if (!measure(paths.at(i), &ms, &peakKiB, &size)) {
            std::printf("| %s | failed |\n", qPrintable(names.at(i)));
            continue;
        }
        std::printf("| %s | %lld | %.0f | %.1f | %s |\n", qPrintable(names.at(i)), QFileInfo(paths.at(i)).size(), ms,
                    peakKiB / 1024.0,
                    size.isEmpty() ? "none" : qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        std::fflush(stdout);
    }
    return 0;
}
