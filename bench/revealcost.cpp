// What revealing a page costs: each deferring page of the tests, and a
// plain page of 20 pictures, scanned in turn in one hidden browser, the
// median of N scans each. Prints one table row per page, in milliseconds
// from Navigate() to its document.
//
// tessavo_revealcost [--runs N]

#include "deferredpages.h"
#include "httpserver.h"
#include "tinternetexplorer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Milliseconds to the document of address, or -1 when none came in time.
double scanMs(TInternetExplorer &browser, const QString &address)
{
    QEventLoop loop;
    QObject::connect(&browser, &TInternetExplorer::DocumentComplete, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
    QElapsedTimer clock;
    clock.start();
    if (!browser.Navigate(address) || loop.exec() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption runs("runs", "Scans of each page.", "n", "7");
    parser.addOption(runs);
    parser.process(application);

    HttpServer server;
    if (!server.listen())
        return 1;
    QByteArray plain = "<!doctype html><html><body>";
    for (int i = 0; i < 20; ++i)
        plain += "<p><img src=\"/plain" + QByteArray::number(i) + ".jpg\"></p>";
    server.route("/plain", HttpServer::html(plain + "</body></html>"));
    QList<QPair<QString, QByteArray>> pages;
    for (const DeferringPage &page : deferringPages())
        pages.append({ QString::fromLatin1(page.style), page.markup });
    for (const RestlessPage &page : restlessPages())
        pages.append({ QString::fromLatin1(page.style), page.markup });
    for (int i = 0; i < pages.size(); ++i)
        server.route("/page" + QByteArray::number(i), HttpServer::html(pages.at(i).second));

    TInternetExplorer browser;
    scanMs(browser, server.url(QStringLiteral("/plain")).toString());   // the engine's start
    QList<double> plainMs;
    std::printf("| page | ms (median of %d) |\n|---|---:|\n", parser.value(runs).toInt());
    for (int i = 0; i < pages.size(); ++i) {
        QList<double> ms;
        for (int run = 0; run < parser.value(runs).toInt(); ++run) {
            plainMs.append(scanMs(browser, server.url(QStringLiteral("/plain")).toString()));
            ms.append(scanMs(browser, server.url(QStringLiteral("/page%1").arg(i)).toString()));
        }
        std::printf("| %s | %.0f |\n", qPrintable(pages.at(i).first), median(ms));
        std::fflush(stdout);
    }
    std::printf("| plain page of 20 pictures, scanned in turn with those | %.0f |\n", median(plainMs));
    return 0;
}
