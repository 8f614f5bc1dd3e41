// The soak run: the real window, offscreen, over many pages in one run, as a
// person would start it (addresses in the box, folder in its box, "Go!").
// Samples resident memory of this process and of the browser's processes
// at checkpoints, then open descriptors and engine processes at the end.
// Prints one JSON object.
//
// tessavo_soak BASE_URL FOLDER [--pages 500] [--every 100] [--timeout SECONDS]
// Page i is BASE_URL/page/i; the site decides what each page holds.

#include "messageboxwatcher.h"
#include "processmemory.h"
#include "tinternetexplorer.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

QJsonObject sample(int pagesDone, double seconds, const TForm1 &form)
{
    QJsonObject engine;
    qint64 engineRss = 0;
    qint64 enginePss = 0;
    const QList<ProcessUsage> processes = descendantUsage();
    for (const ProcessUsage &process : processes) {
        engineRss += process.rssKiB;
        enginePss += process.pssKiB;
        const QString role = process.engineRole.isEmpty() ? QStringLiteral("other") : process.engineRole;
        QJsonObject byType = engine.value(role).toObject();
        byType.insert(QStringLiteral("rssKiB"), byType.value(QStringLiteral("rssKiB")).toInteger() + process.rssKiB);
        byType.insert(QStringLiteral("count"), byType.value(QStringLiteral("count")).toInt() + 1);
        engine.insert(role, byType);
    }
    const ProcessUsage driver = processUsage(int(::getpid()));
    return { { "pages", pagesDone },
             { "seconds", seconds },
             { "driverRssKiB", driver.rssKiB },
             { "driverPssKiB", driver.pssKiB },
             { "engineRssKiB", engineRss },
             { "enginePssKiB", enginePss },
             { "engineByType", engine },
             { "engineProcesses", int(processes.size()) },
             { "openDescriptors", openDescriptors() },
             { "formObjects", int(form.findChildren<QObject *>().size()) } };
}

void fail(const QString &message)
{
    std::fprintf(stderr, "tessavo_soak: %s\n", qPrintable(message));
    QCoreApplication::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    QCommandLineParser parser;
    parser.addPositionalArgument("base", "The site's address, e.g. http://127.0.0.1:8080.");
    parser.addPositionalArgument("folder", "Destination folder, with its trailing /.");
    const QCommandLineOption pagesOption("pages", "Pages in the run.", "count", "500");
    const QCommandLineOption everyOption("every", "Sample after this many pages.", "count", "100");
    const QCommandLineOption timeoutOption("timeout", "Give up after this many seconds.", "seconds", "3600");
    parser.addOptions({ pagesOption, everyOption, timeoutOption });
    parser.process(application);
    if (parser.positionalArguments().size() != 2)
        parser.showHelp(1);
    const QString base = parser.positionalArguments().at(0);
    const int pages = parser.value(pagesOption).toInt();
    const int every = parser.value(everyOption).toInt();

    QStringList lines;
    for (int i = 0; i < pages; ++i)
        lines.append(base + QStringLiteral("/page/%1").arg(i));

    TForm1 form;
    form.show();
    form.Edit1->setText(parser.positionalArguments().at(1));

    QElapsedTimer clock;
    QJsonArray samples;
    int scanned = 0;
    // A page's pictures are all saved before the next page is scanned: at
    // the scan of page n+1, n pages are done.
    QObject::connect(form.internetExplorer(), &TInternetExplorer::DocumentComplete, &form, [&] {
        ++scanned;
        const int done = scanned - 1;
        if (done == 1 || (done > 0 && done % every == 0 && done < pages))
            samples.append(sample(done, clock.nsecsElapsed() / 1e9, form));
    });

    // The run ends in a message box: "Done!", or a save that failed.
    new MessageBoxWatcher(&form, [&](QMessageBox *box) {
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (box->text() != QLatin1String("Done!")) {
            fail(QStringLiteral("the window reported: %1").arg(box->text()));
            return;
        }
        box->button(QMessageBox::Ok)->click();
        // Let the closed box and the last job go before the final count.
        QTimer::singleShot(500, &form, [&, seconds] {
            samples.append(sample(pages, seconds, form));
            const int saved = int(QDir(form.Edit1->text()).entryList(QDir::Files).size());
            const QJsonObject report{ { "pages", pages },
                                      { "seconds", seconds },
                                      { "picturesSaved", saved },
                                      { "samples", samples } };
            std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });

    QTimer::singleShot(parser.value(timeoutOption).toInt() * 1000, &form, [] { fail("timed out"); });
    QTimer::singleShot(0, &form, [&] {
        form.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
        clock.start();
        form.btnFindLinks->click();
    });
    return application.exec();
}
