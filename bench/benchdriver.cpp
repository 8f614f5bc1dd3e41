// Runs the real window offscreen on a list of pages, as a person would:
// the pages go into the address box, the folder into the folder box, "Go!"
// is clicked, and the clock stops when "Done!" shows. Prints one JSON object.
//
// tessavo_bench PAGES_FILE FOLDER [--load-images] [--addresses-out FILE] [--timeout SECONDS]
//               [--sample-ms MS]
//
// The clock starts at the click, so the browser's start (at the first
// page) is counted, as a person waits for it too. From the click on, the
// driver and the engine's processes are sampled together for their memory.

#include "messageboxwatcher.h"
#include "processmemory.h"
#include "tinternetexplorer.h"
#include "treesampler.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

QJsonObject usageJson(const ProcessUsage &usage)
{
    return { { "pid", usage.pid },
             { "name", usage.name },
             { "role", usage.engineRole },
             { "peakRssKiB", usage.peakRssKiB },
             { "cpuSeconds", usage.cpuSeconds },
             { "childrenCpuSeconds", usage.childrenCpuSeconds } };
}

QJsonObject treeJson(const TreeSampler::Result &result)
{
    QJsonArray ended;
    for (const TreeSampler::Process &seen : result.ended)
        ended.append(QJsonObject{ { "pid", seen.pid }, { "name", seen.name }, { "cpuSeconds", seen.cpuSeconds } });
    return { { "peakRssKiB", result.peakRssKiB },
             { "peakPssKiB", result.peakPssKiB },
             { "samples", result.samples },
             { "secondsPerSample", result.secondsPerSample },
             { "secondsPerPssSample", result.secondsPerPssSample },
             { "cpuSeconds", result.cpuSeconds },
             { "ended", ended } };
}

void fail(const QString &message)
{
    std::fprintf(stderr, "tessavo_bench: %s\n", qPrintable(message));
    QCoreApplication::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    QCommandLineParser parser;
    parser.addPositionalArgument("pages", "File with one page address per line.");
    parser.addPositionalArgument("folder", "Destination folder, with its trailing /.");
    const QCommandLineOption loadImages("load-images", "Let the hidden page load its images.");
    const QCommandLineOption addressesOut("addresses-out", "Write each scanned page's image addresses here.", "file");
    const QCommandLineOption timeout("timeout", "Give up after this many seconds.", "seconds", "900");
    const QCommandLineOption sampleMs("sample-ms", "Sample the memory of every process this often.", "ms", "100");
    parser.addOptions({ loadImages, addressesOut, timeout, sampleMs });
    parser.process(application);
    if (parser.positionalArguments().size() != 2)
        parser.showHelp(1);

    QFile pagesFile(parser.positionalArguments().at(0));
    if (!pagesFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "tessavo_bench: cannot read %s\n", qPrintable(pagesFile.fileName()));
        return 1;
    }
    const QString pages = QString::fromUtf8(pagesFile.readAll());

    TForm1 form;
    form.show();
    form.internetExplorer()->setLoadImages(parser.isSet(loadImages));
    form.Edit1->setText(parser.positionalArguments().at(1));

    QElapsedTimer clock;
    std::unique_ptr<TreeSampler> sampler;
    // Where the time goes: from a click to its page's scan (the engine), and
    // from the scan to the next click (the pictures of that page).
    double pageSeconds = 0;
    double pictureSeconds = 0;
    double lastClick = -1;
    double lastScan = -1;
    QObject::connect(form.btnFindLinks, &QPushButton::clicked, &form, [&] {
        lastClick = clock.nsecsElapsed() / 1e9;
        if (lastScan >= 0)
            pictureSeconds += lastClick - lastScan;
        lastScan = -1;
    });

    // The window empties the list first thing when a scan arrives: the start
    // of the pictures, even for a page without any, whose next click comes
    // before the scan's later listeners.
    QObject::connect(form.lstbxlinks->model(), &QAbstractItemModel::modelAboutToBeReset, &form, [&] {
        lastScan = clock.nsecsElapsed() / 1e9;
        pageSeconds += lastScan - lastClick;
    });

    QJsonArray scannedPages;
    QObject::connect(form.internetExplorer(), &TInternetExplorer::DocumentComplete, &form,
                     [&](const QUrl &url) {
                         const HtmlDocument *document = form.internetExplorer()->Document();
                         scannedPages.append(QJsonObject{
                                 { "page", url.toString() },
                                 { "clicked", lastClick },
                                 { "scanned", clock.nsecsElapsed() / 1e9 },
                                 { "images", QJsonArray::fromStringList(document ? document->images : QStringList()) } });
                     });

    new MessageBoxWatcher(&form, [&](QMessageBox *box) {
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (box->text() != QLatin1String("Done!")) {
            fail(QStringLiteral("the window reported: %1").arg(box->text()));
            return;
        }
        box->button(QMessageBox::Ok)->click();

        const TreeSampler::Result tree = sampler->stop();
        QJsonArray engine;
        for (const ProcessUsage &usage : descendantUsage())
            engine.append(usageJson(usage));
        const QJsonObject report{ { "seconds", seconds },
                                  { "pageSeconds", pageSeconds },
                                  { "pictureSeconds", pictureSeconds },
                                  { "driver", usageJson(processUsage(int(QCoreApplication::applicationPid()))) },
                                  { "engineProcesses", engine },
                                  { "tree", treeJson(tree) },
                                  // On the monotonic clock, to lay the run beside a server's log.
                                  { "startedAtNs", double(clock.msecsSinceReference()) * 1e6 } };
        std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);

        if (parser.isSet(addressesOut)) {
            QFile out(parser.value(addressesOut));
            if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(scannedPages).toJson()) < 0) {
                fail(QStringLiteral("cannot write %1").arg(out.fileName()));
                return;
            }
        }
        QCoreApplication::exit(0);
    });

    QTimer::singleShot(parser.value(timeout).toInt() * 1000, &form, [] { fail("timed out"); });
    QTimer::singleShot(0, &form, [&] {
        form.Memo1->setPlainText(pages);
        sampler = std::make_unique<TreeSampler>(std::chrono::milliseconds(parser.value(sampleMs).toInt()));
        clock.start();
        form.btnFindLinks->click();
    });
    return application.exec();
}
