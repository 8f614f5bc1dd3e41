/*
 * Runs a hidden browser engine against a small HTTP server of the test's own and checks what it
 * reports of each page: the image addresses, the final address and the reason a load failed. Most
 * tests route pages on the server, hand an address to scan(), which navigates and insists on
 * exactly one completion, and then compare the document or the list of requests the server saw.
 * Tests that must look at the browser between Navigate and completion use a QSignalSpy of their
 * own instead. Server and browser are made afresh for every test and every data row, so nothing is
 * carried over. Waits run the event loop, since the server and the browser's replies are served on
 * the same thread as the test.
 */
#include "deferredpages.h"
#include "devtools/browserprocess.h"
#include "devtools/pagememorywatch.h"
#include "guitestmain.h"
#include "hiddenbrowser.h"
#include "httpserver.h"
#include "imagepaths.h"
#include "pagereveal.h"
#include "pagescanner.h"
#include "pagetarget.h"
#include "processes.h"
#include "proxyenvironment.h"
#include "runtesting.h"
#include "snapshotscript.h"
#include "tinternetexplorer.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes a whole server answer usable as the type of a data column;
// addressThatLoadsNoDocumentHasNoImages passes its answers that way, and QFETCH could not fetch
// them otherwise.
Q_DECLARE_METATYPE(HttpServer::Response)

using namespace Qt::StringLiterals;

namespace {

// In milliseconds, the longest wait for one step. Some turn limits are derived from it:
// LoadTimeout / 2 so that a turn that runs out still completes before scan() gives up, and 2 *
// LoadTimeout so that it does not.
constexpr int LoadTimeout = 20000;

// The image sources of a page, without the empty ones.
QStringList imageSources(const HtmlDocument &document)
{
    // The copy is needed because the document is const. An IMG without a source is listed as an
    // empty string, and most tests care only for the addresses.
    QStringList sources = document.images;
    sources.removeAll(QString());
    return sources;
}

// The browser's processes: itself, its zygotes and its page processes.
int browserProcesses()
{
    // Matches on the text of the command lines, so it needs no running TInternetExplorer to ask,
    // and gives 0 before the first navigation.
    return descendantProcessCount(QStringLiteral("chromium-headless-shell"));
}

// The page processes below this test. destroyingLeavesNoBrowserBehind waits for this to rise above
// 0, so that there is a page process whose end can be checked.
int renderers()
{
    return descendantProcessCount(QStringLiteral("--type=renderer"), 2);
}

// The page targets the browser holds, as it tells them.
int pageTargets(TInternetExplorer *browser)
{
    // Without a process or a connection there is nobody to ask. The -1 can equal no real count, so
    // a comparison with 0 or 1 fails instead of passing by accident.
    BrowserProcess *process = browser->browserProcess();
    if (!process || !process->connection())
        return -1;
    // Optional, to keep "no reply yet" apart from a reply that lists no pages, which is a valid
    // count of 0.
    std::optional<int> count;
    // The callback writes to count by reference. As context is declared after count, it is
    // destroyed before it.
    QObject context;
    process->connection()->send(u"Target.getTargets"_s, {}, {}, &context, [&count](const DevToolsReply &reply) {
        int pages = 0;
        // A reply without this field reads as an empty array and counts 0. The comparison adds 1
        // for each page and 0 for the other kinds of target, such as workers.
        for (const QJsonValue &target : reply.result.value("targetInfos"_L1).toArray())
            pages += target.toObject().value("type"_L1).toString() == "page"_L1;
        count = pages;
    });
    // Runs the event loop, without which the reply could not arrive. The result is not looked at:
    // after a timeout count is still empty and the next line returns -1.
    QTest::qWaitFor([&count] { return count.has_value(); }, LoadTimeout);
    return count.value_or(-1);
}

// Whether a hidden page is being revealed now.
bool revealing(TInternetExplorer *browser)
{
    // The search goes through all levels below the browser, so it finds scanners wherever they
    // hang in the object tree. With no scanner at all the answer is false.
    const QList<PageScanner *> scanners = browser->findChildren<PageScanner *>();
    return std::any_of(scanners.cbegin(), scanners.cend(),
                       [](const PageScanner *scanner) { return scanner->state() == PageScanner::State::Revealing; });
}

// A port on which nothing listens, so that connecting to it is refused at once. The system picks a
// free one for the probe, and that number is read before the probe's destructor gives it up.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();   // closed again when probe goes
}

} // namespace

// Each slot is one test, run by QTest in the order declared here. A slot named like a test with
// _data at its end fills the table of that test, which then runs once for each row.
class TestInternetExplorer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this pair around every test and around every single row of a table, but only
    // after the _data slot has run. A table therefore cannot name the server's port.
    void init();
    void cleanup();

    void engineStartsAtFirstNavigate();
    void userAgentIsTheOnePagesAreAskedWith();
    void snapshotListsElementsInDocumentOrder();
    void pageScriptsCannotChangeTheSnapshot();
    void pageWithAddressesPastTheBoundIsListedInPart();
    void everyNavigateCompletes_data();
    void everyNavigateCompletes();
    void pageThatMovesOnIsScannedAtItsFinalAddress_data();
    void pageThatMovesOnIsScannedAtItsFinalAddress();
    void nothingCompletesWithoutANavigate();
    void overtakenNavigationCompletesOnceWithTheNewest();
    void tooLongAddressIsRefused();
    void addressesAreTakenAsTyped_data();
    void addressesAreTakenAsTyped();
    void destroyingLeavesNoBrowserBehind();
    void pageWhoseProcessCrashesFailsToLoad();
    void fetchesOnlyWhatTheScanNeeds();
    void preparedPageAnswersItsNavigateOnce_data();
    void preparedPageAnswersItsNavigateOnce();
    void otherNavigateDropsThePreparedPage();
    void pagesPreparedSideBySideAreEachLoadedOnce();
    void preparedScansAreToldAsTheyComeAndListedInTheirOrder();
    void addressWithinALentPageLoadsItAnew_data();
    void addressWithinALentPageLoadsItAnew();
    void preparationStopsAtAnAddressWithinThePageBefore_data();
    void preparationStopsAtAnAddressWithinThePageBefore();
    void addressThatLoadsNoDocumentHasNoImages_data();
    void addressThatLoadsNoDocumentHasNoImages();
    void everyScanSeesADesktopWindow_data();
    void everyScanSeesADesktopWindow();
    void pageStillLoadingAtItsCapIsScannedAsItStands_data();
    void pageStillLoadingAtItsCapIsScannedAsItStands();
    void pageThatMovesOnWhenScrolledToItsEndEndsAtTheLimit_data();
    void pageThatMovesOnWhenScrolledToItsEndEndsAtTheLimit();
    void pageWhoseScriptNeverYieldsEndsItsTurn_data();
    void pageWhoseScriptNeverYieldsEndsItsTurn();
    void pageAskingForAPasswordIsAskedOnceAndScanned();
    void pageOpensNoWindow_data();
    void pageOpensNoWindow();
    void dialogsAreAnsweredNo_data();
    void dialogsAreAnsweredNo();
    void downloadsAreDenied();
    void permissionRequestsAreRefused();
    void pagesTakeTheProxyPicturesTake_data();
    void pagesTakeTheProxyPicturesTake();
    void browserThatDiesIsStartedAgain();
    void browserInheritsNothingOfTheProgram();
    void pageThatUsesTooMuchMemoryIsEnded();
    void unloadedPagesRunNoMore();
    void hiddenPageIsMadeAnewNowAndThen_data();
    void hiddenPageIsMadeAnewNowAndThen();
    void failedLoadSaysWhy_data();
    void failedLoadSaysWhy();
    void pageWithAnObjectBehindAStyleSheetEndsItsLoad_data();
    void pageWithAnObjectBehindAStyleSheetEndsItsLoad();
    void deferredPicturesAreListed_data();
    void deferredPicturesAreListed();
    void restlessPageCompletesWithWhatItShows_data();
    void restlessPageCompletesWithWhatItShows();
    void revealedPageStaysOffScreen();
    void navigationDuringARevealCompletesOnceWithTheNewest_data();
    void navigationDuringARevealCompletesOnceWithTheNewest();
    void pageAfterARevealAsksNobody_data();
    void pageAfterARevealAsksNobody();

private:
    // Navigates and waits for the one completion.
    const HtmlDocument *scan(const QString &address);

    // Made in init() and deleted in cleanup(). It has no value a _data slot could use.
    HttpServer *m_server = nullptr;
    // May be null by the end of a test: destroyingLeavesNoBrowserBehind deletes the browser itself
    // and clears the pointer, so that cleanup() deletes nothing twice.
    TInternetExplorer *m_browser = nullptr;
};

// A failed check here makes QTest skip the test itself, so no test runs without a listening
// server.
void TestInternetExplorer::init()
{
    m_server = new HttpServer(this);
    QVERIFY(m_server->listen());
    // Creating the object starts no browser process; that waits for the first Navigate, which lets
    // a test change the environment or the limits beforehand.
    m_browser = new TInternetExplorer(this);
}

void TestInternetExplorer::cleanup()
{
    // The browser goes first, so that its pages end while the server they ask is still there.
    delete m_browser;
    delete m_server;
}

// Gives null in three cases: the address is refused, nothing completes within LoadTimeout, or more
// than one completion arrives. So QVERIFY(scan(...)) alone already checks "completes exactly
// once". The document belongs to the browser, and callers take the pointer anew after each scan.
const HtmlDocument *TestInternetExplorer::scan(const QString &address)
{
    // Connected before Navigate, so that no completion can slip by uncounted.
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QString error;
    if (!m_browser->Navigate(address, &error)) {
        qWarning() << "Navigate failed:" << error;
        return nullptr;
    }
    // wait() reports only a signal that arrives while it waits. A completion sent from within
    // Navigate itself would be in the spy's count but would not end this wait, so such a change
    // shows up as a timeout.
    if (!completed.wait(LoadTimeout))
        return nullptr;
    // Exactly one completion: anything more arrives soon after the first.
    QTest::qWait(50);
    // Two completions for one address would make a caller take the second for the answer to its
    // next line.
    if (completed.count() != 1) {
        qWarning() << "completions:" << completed.count();
        return nullptr;
    }
    return m_browser->Document();
}

// The engine is costly to start, so creating the object must not do it. Both the object's own word
// and the system's process list are asked before the navigation.
void TestInternetExplorer::engineStartsAtFirstNavigate()
{
    QVERIFY(!m_browser->isAttached());
    QCOMPARE(browserProcesses(), 0);
    m_server->route("/", HttpServer::html("<p>hello</p>"));
    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    QVERIFY(m_browser->isAttached());
}

void TestInternetExplorer::userAgentIsTheOnePagesAreAskedWith()
{
    // Empty until the engine runs, as the value comes from the engine and not from a constant.
    QVERIFY(m_browser->userAgent().isEmpty());
    m_server->route("/", HttpServer::html("<p>hello</p>"));
    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    QVERIFY(!m_browser->userAgent().isEmpty());
    // The head of the very first request, with its request line and headers as they were sent.
    const QByteArray head = m_server->requests().constFirst();
    // The line breaks on both sides make the whole header value count: a User-Agent that only
    // begins with the reported one would not match.
    QVERIFY2(head.contains("\r\nUser-Agent: " + m_browser->userAgent() + "\r\n"), head.constData());
    // As the desktop browser of its version asks: sites turn away one that
    // calls itself headless, in its User-Agent or its client hints.
    QVERIFY2(QRegularExpression(uR"(^Mozilla/5\.0 \(X11; Linux [^)]+\) AppleWebKit/537\.36 \(KHTML, like Gecko\) )"
                                uR"(Chrome/\d+\.0\.0\.0 Safari/537\.36$)"_s)
                     .match(QString::fromLatin1(m_browser->userAgent()))
                     .hasMatch(),
             m_browser->userAgent().constData());
    // Lowered first, so that a spelling such as HeadlessChrome is found in any header.
    QVERIFY2(!head.toLower().contains("headless"), head.constData());
    QVERIFY2(head.contains("\r\nsec-ch-ua: "), head.constData());
}
void TestInternetExplorer::snapshotListsElementsInDocumentOrder()
{
    // Markup that tries the limits of "every image element": upper case tags, the same picture
    // twice, an address on another host, an IMG without src, a frame, an SVG image and an element
    // added by script.
    m_server->route("/dir/page.html", HttpServer::html(R"(<!doctype html>
<html><head><title>t</title></head><body>
<img src="a.jpg"><p><IMG SRC="/b.JPG"></p><img src="a.jpg">
<img src="http://other.invalid/c.jpeg"><img>
<iframe src="frame.html"></iframe>
<svg><image href="s.jpg"></image></svg>
<script>var i = document.createElement('img'); i.src = 'added.jpg'; document.body.appendChild(i);</script>
</body></html>)"));
    m_server->route("/dir/frame.html", HttpServer::html("<img src=\"inframe.jpg\">"));

    const HtmlDocument *document = scan(m_server->url(u"/dir/page.html"_s).toString());
    QVERIFY(document);

    // Every image element, the one without src too; not the frame's, not the SVG image.
    const QString base = m_server->url(QString()).toString();
    // Addresses come out absolute and resolved against /dir/, so a.jpg becomes /dir/a.jpg while
    // /b.JPG keeps its path and its case. The duplicate stays, the IMG without src is an empty
    // entry, and added.jpg is last because the script appends it to the end of the body.
    QCOMPARE(document->images,
             QStringList({base + u"/dir/a.jpg"_s, base + u"/b.JPG"_s, base + u"/dir/a.jpg"_s,
                          u"http://other.invalid/c.jpeg"_s, QString(), base + u"/dir/added.jpg"_s}));
    QCOMPARE(document->url, m_server->url(u"/dir/page.html"_s));
}

void TestInternetExplorer::pageScriptsCannotChangeTheSnapshot()
{
    // The page replaces what a snapshot script would naturally call. Were the snapshot to run with
    // the page's own functions, it would list nothing, or fake.jpg.
    m_server->route("/", HttpServer::html(R"(<img src="real.jpg"><script>
JSON.stringify = function () { return '[]'; };
document.getElementsByTagName = function () { return []; };
Object.defineProperty(HTMLImageElement.prototype, 'src', { get: function () { return 'fake.jpg'; } });
Object.defineProperty(Element.prototype, 'tagName', { get: function () { return 'FAKE'; } });
</script>)"));
    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    QCOMPARE(imageSources(*document), QStringList(m_server->url(u"/real.jpg"_s).toString()));
}

void TestInternetExplorer::pageWithAddressesPastTheBoundIsListedInPart()
{
    // 600 inline pictures of 1 MB: more text than one script value may hold.
    m_server->route("/", HttpServer::html(R"(<img src="first.jpg"><script>
var big = 'data:image/jpeg;base64,' + 'A'.repeat(1 << 20);
for (var i = 0; i < 600; ++i) {
    var e = document.createElement('img');
    e.src = big + (1000 + i);
    document.body.appendChild(e);
}
</script>)"));
    // The pictures are added while the page is parsed, so all 601 elements are there when the
    // snapshot is taken.
    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);

    // In document order up to the bound, each whole; the rest named.
    const QString big = u"data:image/jpeg;base64,"_s + QString(1 << 20, u'A');
    // How many big addresses fit after first.jpg. Each costs big.size() characters, 4 for its
    // number and 3 more in the list; the first costs its length and 3. The numbers run from 1000
    // to 1599, four digits each, so all are of one length. The division rounds down, because an
    // address that fits only in part is left out.
    const qsizetype fit = (SnapshotListChars - (m_server->url(u"/first.jpg"_s).toString().size() + 3)) / (big.size() + 4 + 3);
    QCOMPARE(document->images.size(), 1 + fit);
    QCOMPARE(document->images.constFirst(), m_server->url(u"/first.jpg"_s).toString());
    // Entry 1 carries number 1000, entry 2 number 1001 and so on; a gap or a swap would show.
    // QVERIFY2 prints just the index on failure, where QCOMPARE would print addresses of a
    // megabyte each.
    for (qsizetype i = 1; i < document->images.size(); ++i)
        QVERIFY2(document->images.at(i) == big + QString::number(1000 + i - 1), qPrintable(QString::number(i)));
    // Of the 600 big pictures, those past the bound are only counted. With fit = 31, for example,
    // the text would speak of the last 569.
    QCOMPARE(document->loadFailure,
             u"its image addresses passed 32 MB: the last %1 were not listed"_s.arg(600 - fit));
}

void TestInternetExplorer::everyNavigateCompletes_data()
{
    // A leading @ stands for the test server. Its port is not known when the rows are made, so the
    // test puts the address in its place.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("firstAddress");   // shown before, if any

    QTest::newRow("empty address") << QString() << QString();
    QTest::newRow("blank address") << u"   "_s << QString();
    // Nothing listens on this port, so the failure comes from the connection and not from an
    // answer.
    QTest::newRow("connection refused")
            << u"http://127.0.0.1:%1/x"_s.arg(closedPort()) << QString();
    QTest::newRow("404 page") << u"@/missing"_s << QString();
    QTest::newRow("not an address") << u"http://["_s << QString();
    // A change of fragment alone loads no new document, and the engine reports no load; the
    // navigation must complete nonetheless.
    QTest::newRow("same page, other fragment") << u"@/#second"_s << u"@/#first"_s;
    QTest::newRow("same page, fragment added") << u"@/#second"_s << u"@/"_s;
    QTest::newRow("same address again") << u"@/"_s << u"@/"_s;
    QTest::newRow("hostile page") << u"@/hostile"_s << QString();
    // Addresses the engine takes without starting a load.
    QTest::newRow("javascript address") << u"javascript:void(0)"_s << QString();
    QTest::newRow("javascript address on a page") << u"javascript:void(0)"_s << u"@/"_s;
    // The script rewrites the page without loading one, so there is no load whose end could bring
    // the completion.
    QTest::newRow("javascript address that writes the page")
            << u"javascript:document.body.innerHTML='<img src=x.jpg>';void(0)"_s << u"@/"_s;
    QTest::newRow("mail address") << u"mailto:someone@example.com"_s << QString();
}

// The check is in scan(): a navigation that never completes, or completes twice, gives null. What
// the document holds is left to other tests.
void TestInternetExplorer::everyNavigateCompletes()
{
    QFETCH(QString, address);
    QFETCH(QString, firstAddress);
    m_server->route("/", HttpServer::html("<p id=first>1</p><p id=second>2</p>"));
    // Dialogs, windows, permission prompts and downloads must not hold up a hidden page.
    m_server->route("/hostile", HttpServer::html(R"(<script>
alert('a'); confirm('b'); prompt('c');
window.open('/'); navigator.geolocation.getCurrentPosition(function () {});
var a = document.createElement('a'); a.href = '/'; a.download = 'x.html'; a.click();
</script><img src="h.jpg">)"));
    // "@/missing" becomes the server's address for /missing; anything else, the empty and the
    // malformed addresses included, is passed through untouched.
    const auto expand = [this](QString a) {
        return a.startsWith(u'@') ? m_server->url(a.mid(1)).toString() : a;
    };

    // Completed first, so that the address under test really meets a page already shown.
    if (!firstAddress.isEmpty())
        QVERIFY(scan(expand(firstAddress)));
    QVERIFY(scan(expand(address)));
}

void TestInternetExplorer::pageThatMovesOnIsScannedAtItsFinalAddress_data()
{
    // Three moments at which a page can move on: by a refresh of 0 seconds, while it is still
    // being parsed, and once it has loaded. The old picture must not be reported in any of them.
    QTest::addColumn<QByteArray>("markup");
    QTest::newRow("meta refresh") << QByteArray(R"(<meta http-equiv="refresh" content="0; url=/final"><img src="old.jpg">)");
    QTest::newRow("inline script") << QByteArray(R"(<img src="old.jpg"><script>location.href = '/final';</script>)");
    QTest::newRow("onload script") << QByteArray(R"html(<body onload="location.replace('/final')"><img src="old.jpg"></body>)html");
}

void TestInternetExplorer::pageThatMovesOnIsScannedAtItsFinalAddress()
{
    QFETCH(QByteArray, markup);
    m_server->route("/start", HttpServer::html(markup));
    m_server->route("/final", HttpServer::html("<img src=\"new.jpg\">"));

    // As scan() allows one completion only, this also shows that the first page was not reported
    // on its way to the second.
    const HtmlDocument *document = scan(m_server->url(u"/start"_s).toString());
    QVERIFY(document);
    // The address reported is the one arrived at, not the one asked for, since relative image
    // addresses belong to it.
    QCOMPARE(document->url, m_server->url(u"/final"_s));
    QCOMPARE(imageSources(*document), QStringList(m_server->url(u"/new.jpg"_s).toString()));
}

void TestInternetExplorer::nothingCompletesWithoutANavigate()
{
    m_server->route("/", HttpServer::html(R"(<img src="a.jpg"><script>
setTimeout(function () { location.reload(); }, 200);</script>)"));
    // A spy held over the whole test, as scan() stops counting shortly after the first completion
    // and would miss a late one.
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(m_browser->Navigate(m_server->url(u"/"_s).toString()));
    QVERIFY(completed.wait(LoadTimeout));

    // The page reloads itself (twice in this time), and nobody is told.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().count(QByteArray("/")) >= 3, LoadTimeout);
    // Three requests for "/" are the navigation and two reloads. Both reloads loaded a document,
    // yet only the navigation was asked for.
    QCOMPARE(completed.count(), 1);
}

void TestInternetExplorer::overtakenNavigationCompletesOnceWithTheNewest()
{
    // Its answer takes 2 seconds, time enough for the second Navigate to overtake it.
    m_server->route("/slow", [] {
        HttpServer::Response r = HttpServer::html("<img src=\"slow.jpg\">");
        r.delayMs = 2000;
        return r;
    }());
    m_server->route("/fast", HttpServer::html("<img src=\"fast.jpg\">"));

    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(m_browser->Navigate(m_server->url(u"/slow"_s).toString()));
    // Waits until the server has the request, so that a load really under way is overtaken and not
    // one that has yet to begin.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/slow"), LoadTimeout);
    QVERIFY(m_browser->Navigate(m_server->url(u"/fast"_s).toString()));
    QVERIFY(completed.wait(LoadTimeout));
    QTest::qWait(2500);   // past the slow answer
    QCOMPARE(completed.count(), 1);
    // Had the late answer of the slow page still been taken, it would have replaced this document
    // during the wait above.
    QCOMPARE(m_browser->Document()->url, m_server->url(u"/fast"_s));
}

void TestInternetExplorer::tooLongAddressIsRefused()
{
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    // The filler alone has the greatest length allowed, so with the server's address before it the
    // whole is over the limit.
    const QString address = m_server->url(u"/?"_s).toString()
            + QString(TInternetExplorer::MaxAddressLength, u'a');
    QString error;
    // A refusal is told by the return value and the text, at once. No completion may follow, or
    // the caller would count a result for a line that was never started.
    QVERIFY(!m_browser->Navigate(address, &error));
    QVERIFY2(error.contains(u"too long"_s), qPrintable(error));
    // The length is checked before the engine starts, so a refused address costs no browser
    // process.
    QVERIFY(!m_browser->isAttached());
    QTest::qWait(200);
    QCOMPARE(completed.count(), 0);

    // A long address well inside the limit is handed over like any other.
    m_server->route("/long?" + QByteArray(100000, 'b'), HttpServer::html("<img src=\"l.jpg\">"));
    const HtmlDocument *document = scan(m_server->url(u"/long?"_s).toString() + QString(100000, u'b'));
    QVERIFY(document);
    // The route's key includes the query of 100000 characters, so this picture can only come from
    // an address that arrived uncut.
    QCOMPARE(imageSources(*document), QStringList(m_server->url(u"/l.jpg"_s).toString()));
}

void TestInternetExplorer::addressesAreTakenAsTyped_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QUrl>("url");
    // Without a scheme an address is taken as http, as people type it.
    QTest::newRow("no scheme") << u"example.com/x"_s << QUrl(u"http://example.com/x"_s);
    QTest::newRow("surrounding spaces") << u"  http://example.com/x  "_s << QUrl(u"http://example.com/x"_s);
    QTest::newRow("https kept") << u"https://example.com/"_s << QUrl(u"https://example.com/"_s);
    // An empty line still gives an address the browser can load, which is why it can complete like
    // any other.
    QTest::newRow("empty") << QString() << QUrl(u"about:blank"_s);
}

void TestInternetExplorer::addressesAreTakenAsTyped()
{
    QFETCH(QString, address);
    QFETCH(QUrl, url);
    // Calls the conversion on its own; no browser is started for it.
    QCOMPARE(addressToUrl(address), url);
}

void TestInternetExplorer::destroyingLeavesNoBrowserBehind()
{
    // A page that is revealed, so the reveal has run too.
    m_server->route("/", HttpServer::html(withScript(deferredImages(), ObserveImages)));
    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    // Page processes may be found a little after the page has completed. Without this wait the
    // list taken next could lack the very process whose end matters.
    QTRY_VERIFY_WITH_TIMEOUT(renderers() > 0, LoadTimeout);
    // The process ids are noted while the browser lives. Afterwards a process left behind would
    // have another parent and no longer count as a descendant, so it is looked up by its id.
    const QList<qint64> processes = descendantProcesses(u"chromium-headless-shell"_s);
    // Copied here, since the object that knows the folder is deleted with the browser.
    const QString profile = m_browser->browserProcess()->profileFolder();
    QVERIFY(QFileInfo(profile).isDir());
    // Only this user may look into it.
    QCOMPARE(QFileInfo(profile).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());

    delete m_browser;
    // Keeps cleanup() from deleting the same object again.
    m_browser = nullptr;
    // The browser, every process of it and its profile are gone with it.
    QTRY_COMPARE_WITH_TIMEOUT(stillRunning(processes, u"chromium-headless-shell"_s), QList<qint64>(), LoadTimeout);
    // Checked without a wait: by the time the processes are gone, the folder must be too.
    QVERIFY(!QFileInfo::exists(profile));
}
void TestInternetExplorer::pageWhoseProcessCrashesFailsToLoad()
{
    m_server->route("/", HttpServer::html("<img src=\"a.jpg\">"));
    QVERIFY(scan(m_server->url(u"/"_s).toString()));

    // The browser's own address for crashing the page process: the page
    // failed, as one that did not load, and the run goes on.
    const HtmlDocument *document = scan(u"chrome://crash"_s);
    QVERIFY(document);
    // Completed without images: those of the page before must not be taken for this one's.
    QCOMPARE(document->images, QStringList());
    QVERIFY2(document->loadFailure.contains(u"crashed"_s), qPrintable(document->loadFailure));

    // A new page process takes the next page.
    document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    QCOMPARE(imageSources(*document), QStringList(m_server->url(u"/a.jpg"_s).toString()));
    // The reason for the crash belongs to that page alone and must not stick to the next document.
    QVERIFY(document->loadFailure.isEmpty());
}
void TestInternetExplorer::deferredPicturesAreListed_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<QStringList>("expected");   // IMG sources, server address taken off
    // The table is shared: each way of deferring pictures listed in deferringPages() becomes a
    // row, and its name shows which one failed.
    for (const DeferringPage &page : deferringPages())
        QTest::newRow(page.style) << page.markup << page.revealed;
}

void TestInternetExplorer::deferredPicturesAreListed()
{
    QFETCH(QByteArray, markup);
    QFETCH(QStringList, expected);
    m_server->route("/", HttpServer::html(markup));

    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    // Compares the whole list in order, so a picture missed, one listed twice and a placeholder
    // left behind all fail.
    QCOMPARE(imagePaths(*document, m_server->url(QString())), expected);
    // The page fetched no picture itself, revealed or not.
    for (const QByteArray &target : m_server->requestTargets())
        QVERIFY2(!target.endsWith(".jpg") && !target.endsWith(".gif"), target.constData());
}

void TestInternetExplorer::restlessPageCompletesWithWhatItShows_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<QString>("pattern");   // every IMG source, server address taken off
    // A lower bound, because a page that keeps changing holds a different number of pictures
    // depending on the moment it is taken.
    QTest::addColumn<int>("atLeast");       // IMG elements
    for (const RestlessPage &page : restlessPages())
        QTest::newRow(page.style) << page.markup << page.pattern << page.atLeast;
}

void TestInternetExplorer::restlessPageCompletesWithWhatItShows()
{
    QFETCH(QByteArray, markup);
    QFETCH(QString, pattern);
    QFETCH(int, atLeast);
    m_server->route("/", HttpServer::html(markup));

    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    const QStringList paths = imagePaths(*document, m_server->url(QString()));
    QVERIFY2(paths.size() >= atLeast, qPrintable(paths.join(u' ')));
    // Anchored, so the whole path must fit the pattern; one that only contains a fitting piece is
    // refused.
    const QRegularExpression wanted(QRegularExpression::anchoredPattern(pattern));
    // Each path is judged on its own, and the message names all of them, as the moment of the
    // snapshot cannot be repeated.
    for (const QString &path : paths)
        QVERIFY2(wanted.match(path).hasMatch(), qPrintable(paths.join(u' ')));
}

void TestInternetExplorer::revealedPageStaysOffScreen()
{
    m_server->route("/", HttpServer::html(withScript(deferredImages(), ObserveImages)));
    // scan() returns only after the completion, when the reveal is over, so this test navigates by
    // itself and looks in between.
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(m_browser->Navigate(m_server->url(u"/"_s).toString()));

    // While the page is revealed nothing of it is on any screen: the
    // program shows no window for it, and the browser draws none.
    QVERIFY(QTest::qWaitFor([this] { return revealing(m_browser); }, LoadTimeout));
    // Includes hidden top-level widgets; none of them may be visible. That covers the program's
    // side, and the command line below the browser's.
    const QWidgetList windows = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(windows.cbegin(), windows.cend(), [](const QWidget *w) { return w->isVisible(); }));
    const qint64 browser = m_browser->browserProcess()->processId();
    // Linux keeps the arguments here, each ended by a zero byte. Splitting at those bytes compares
    // whole arguments, so a longer option that begins the same would not do.
    QFile commandLine(u"/proc/%1/cmdline"_s.arg(browser));
    QVERIFY(commandLine.open(QIODevice::ReadOnly));
    QVERIFY(commandLine.readAll().split('\0').contains("--headless"));
    // wait() counts only a completion that is still to come, so passing here also shows that the
    // page had not completed while the windows were looked at.
    QVERIFY(completed.wait(LoadTimeout));
}
void TestInternetExplorer::navigationDuringARevealCompletesOnceWithTheNewest_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<QStringList>("expected");   // IMG sources of the page completed
    // The expected sources are patterns, one for each IMG in order, because the slideshow's
    // current slide depends on the moment of the scan.
    QTest::newRow("another page") << u"/next"_s << QStringList(u"/next.jpg"_s);
    QTest::newRow("the same page, another fragment") << u"/restless#below"_s
                                                     << QStringList({u"/s\\d\\.jpg"_s, u"/s9.jpg"_s});
}

void TestInternetExplorer::navigationDuringARevealCompletesOnceWithTheNewest()
{
    QFETCH(QString, next);
    QFETCH(QStringList, expected);
    m_server->route("/restless", HttpServer::html(slideshowPage()));
    m_server->route("/next", HttpServer::html("<img src=\"/next.jpg\">"));
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(m_browser->Navigate(m_server->url(u"/restless"_s).toString()));
    // The second navigation has to fall into the reveal itself; any sooner and it would only
    // overtake a load, which another test covers.
    QVERIFY(QTest::qWaitFor([this] { return revealing(m_browser); }, LoadTimeout));
    // Shows that the page had yet to complete, so the one completion counted at the end belongs to
    // the second address.
    QCOMPARE(completed.count(), 0);

    QVERIFY(m_browser->Navigate(m_server->url(next).toString()));
    QVERIFY(completed.wait(LoadTimeout));
    QTest::qWait(PageReveal::CapMs + 500);   // past the first reveal's cap
    // The reveal that was given up must not report when its own time limit passes, which is why
    // the wait above goes beyond PageReveal::CapMs.
    QCOMPARE(completed.count(), 1);
    QCOMPARE(m_browser->Document()->url, m_server->url(next));
    const QStringList paths = imagePaths(*m_browser->Document(), m_server->url(QString()));
    // Has to come before the loop: it guarantees that expected.at(i) exists for every path.
    QCOMPARE(paths.size(), expected.size());
    for (int i = 0; i < paths.size(); ++i) {
        const QRegularExpression wanted(QRegularExpression::anchoredPattern(expected.at(i)));
        QVERIFY2(wanted.match(paths.at(i)).hasMatch(), qPrintable(paths.join(u' ')));
    }
}

void TestInternetExplorer::pageAfterARevealAsksNobody_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");   // "name: value", or none

    QTest::newRow("dialogs, windows, permissions and a download")
            << QByteArray(R"(<script>
alert('a'); confirm('b'); prompt('c');
window.open('/'); navigator.geolocation.getCurrentPosition(function () {});
var a = document.createElement('a'); a.href = '/'; a.download = 'x.html'; a.click();
</script><img src="h.jpg">)") << 200 << QByteArray();
    // A status of 401 with this header is what makes a browser ask for a name and a password.
    QTest::newRow("password asked for") << QByteArray("<img src=\"h.jpg\">") << 401
                                        << QByteArray("WWW-Authenticate: Basic realm=\"r\"");
}

// A page with a view could open dialogs on the screen: a page after a
// reveal must still be answered "no" at once, and complete.
void TestInternetExplorer::pageAfterARevealAsksNobody()
{
    QFETCH(QByteArray, markup);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    m_server->route("/deferred", HttpServer::html(withScript(deferredImages(), ObserveImages)));
    // Splits "name: value" at the first colon and trims the value, so the 401 row sends the name
    // WWW-Authenticate with the value Basic realm="r". The row without a header adds none.
    HttpServer::Response page = HttpServer::html(markup);
    page.status = status;
    if (!header.isEmpty())
        page.headers.append({header.left(header.indexOf(':')), header.mid(header.indexOf(':') + 1).trimmed()});
    m_server->route("/asks", page);

    // Goes through a reveal first, so that the next page comes to a hidden page that has had one.
    QVERIFY(scan(m_server->url(u"/deferred"_s).toString()));
    // Passing is completing in time: a dialog that waited for an answer would hold the page until
    // scan() gives null.
    QVERIFY(scan(m_server->url(u"/asks"_s).toString()));
}

void TestInternetExplorer::fetchesOnlyWhatTheScanNeeds()
{
    // A style sheet and a script can change what the page shows and which
    // images it has; its icon, fonts, sound and video cannot.
    m_server->route("/", HttpServer::html(R"(<!doctype html><html><head>
<link rel="icon" href="icon.png">
<link rel="prefetch" href="later.html">
<link rel="stylesheet" href="style.css">
<style>@font-face { font-family: f; src: url(font.woff2); } body { font-family: f; }</style>
<script src="script.js"></script>
</head><body>text<img src="a.jpg">
<video src="film.mp4" autoplay muted></video><audio src="sound.mp3" autoplay></audio>
</body></html>)"));
    m_server->route("/style.css", HttpServer::content("text/css", "img { width: 10px }"));
    m_server->route("/script.js", HttpServer::content("text/javascript",
                                                      "document.addEventListener('DOMContentLoaded', function () {"
                                                      " var i = document.createElement('img'); i.src = 'b.jpg';"
                                                      " document.body.appendChild(i); });"));

    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    // a.jpg comes from the markup and b.jpg from the script, so the second also proves that the
    // script was fetched and run.
    QCOMPARE(imageSources(*document),
             QStringList({m_server->url(u"/a.jpg"_s).toString(), m_server->url(u"/b.jpg"_s).toString()}));
    QTest::qWait(300);   // anything the page still asks for, it asks for now
    QList<QByteArray> asked = m_server->requestTargets();
    // Style sheet and script may be asked for in either order, so the list is sorted before it is
    // compared.
    std::sort(asked.begin(), asked.end());
    // The whole list is compared, so any further request fails: the icon, the prefetched page, the
    // font, film, sound or a picture.
    QCOMPARE(asked, QList<QByteArray>({"/", "/script.js", "/style.css"}));
}

void TestInternetExplorer::preparedPageAnswersItsNavigateOnce_data()
{
    QTest::addColumn<int>("delayMs");     // of the prepared page's answer
    QTest::addColumn<bool>("waitForIt");  // Navigate only once it has been scanned
    // The two rows take both ways a prepared page can answer: with a scan that is already held,
    // and by letting a load still under way go on to its end.
    QTest::newRow("scanned before it is asked for") << 0 << true;
    QTest::newRow("asked for while it loads") << 1000 << false;
}

void TestInternetExplorer::preparedPageAnswersItsNavigateOnce()
{
    QFETCH(int, delayMs);
    QFETCH(bool, waitForIt);
    m_server->route("/a", HttpServer::html("<img src=\"a.jpg\">"));
    HttpServer::Response b = HttpServer::html("<img src=\"b.jpg\">");
    b.delayMs = delayMs;
    m_server->route("/b", b);
    QVERIFY(scan(m_server->url(u"/a"_s).toString()));

    // Set up before Prepare, so that a completion sent for the preparation itself would be counted
    // too.
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    m_browser->Prepare({ m_server->url(u"/b"_s).toString() });
    // The page must be loading before it is asked for; otherwise the second row would only test a
    // plain navigation.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/b"), LoadTimeout);
    if (waitForIt)
        QTest::qWait(1000);
    // Nothing is told of a page until it is asked for.
    QCOMPARE(completed.count(), 0);

    QVERIFY(m_browser->Navigate(m_server->url(u"/b"_s).toString()));
    QVERIFY(completed.wait(LoadTimeout));
    QTest::qWait(300);
    QCOMPARE(completed.count(), 1);
    // The signal's first argument is the address. For a prepared page it must be that page's and
    // not that of the one scanned before.
    QCOMPARE(completed.constFirst().constFirst().toUrl(), m_server->url(u"/b"_s));
    QCOMPARE(imageSources(*m_browser->Document()), QStringList(m_server->url(u"/b.jpg"_s).toString()));
    // A single request for /b shows that the navigation was answered by the prepared page and did
    // not load it a second time.
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({"/a", "/b"}));   // loaded once

    // The page the first scan was of takes the next navigation as usual.
    QVERIFY(scan(m_server->url(u"/a"_s).toString()));
    QCOMPARE(imageSources(*m_browser->Document()), QStringList(m_server->url(u"/a.jpg"_s).toString()));
}

void TestInternetExplorer::otherNavigateDropsThePreparedPage()
{
    // page + 1 skips the slash: "/a" serves a page whose picture is a.jpg.
    for (const char *page : {"/a", "/b", "/c"})
        m_server->route(page, HttpServer::html("<img src=\"" + QByteArray(page + 1) + ".jpg\">"));
    QVERIFY(scan(m_server->url(u"/a"_s).toString()));
    m_browser->Prepare({ m_server->url(u"/b"_s).toString() });
    // Ensures that there is a prepared load to drop.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/b"), LoadTimeout);

    // Another address: the prepared scan is dropped, never reported.
    const HtmlDocument *document = scan(m_server->url(u"/c"_s).toString());
    QVERIFY(document);
    QCOMPARE(document->url, m_server->url(u"/c"_s));
    QCOMPARE(imageSources(*document), QStringList(m_server->url(u"/c.jpg"_s).toString()));

    // Asked for after all, the page is loaded anew.
    document = scan(m_server->url(u"/b"_s).toString());
    QVERIFY(document);
    QCOMPARE(imageSources(*document), QStringList(m_server->url(u"/b.jpg"_s).toString()));
    // Once for the preparation that was dropped and once for the navigation. A count of 1 would
    // mean that the dropped scan had been kept after all.
    QCOMPARE(m_server->requestTargets().count("/b"), 2);
}

void TestInternetExplorer::pagesPreparedSideBySideAreEachLoadedOnce()
{
    // More lines queued than are prepared, more prepared than load at once.
    QList<QByteArray> pages;
    // Makes MaxPrepared + 2 pages, /p0 and up. /p0 is scanned first, which leaves MaxPrepared + 1
    // in the queue: one more than may be prepared.
    for (int page = 0; page <= TInternetExplorer::MaxPrepared + 1; ++page)
        pages.append("/p" + QByteArray::number(page));
    for (const QByteArray &page : pages)
        m_server->route(page, HttpServer::html("<img src=\"" + page.mid(1) + ".jpg\">"));
    const auto address = [this](const QByteArray &path) { return m_server->url(QString::fromLatin1(path)).toString(); };
    // The lines from the given place on. Past the last page this is an empty list, so the final
    // Prepare in the loop asks for nothing.
    const auto queued = [&](qsizetype from) {
        QStringList lines;
        for (const QByteArray &page : pages.mid(from))
            lines.append(address(page));
        return lines;
    };
    QVERIFY(scan(address(pages.constFirst())));

    // The window's way: the lines still queued are prepared after every scan.
    m_browser->Prepare(queued(1));
    // Each scan is held, and its hidden page goes on to the next line.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains(pages.at(TInternetExplorer::MaxPrepared)), LoadTimeout);
    // Gives a page too many the time to be asked for, since the next line checks that something
    // has not happened.
    QTest::qWait(300);
    QVERIFY(!m_server->requestTargets().contains(pages.constLast()));   // so many at most
    // Each scan takes one prepared page, and the Prepare after it names the remaining lines again.
    // Most of them are already prepared, and naming them again must not load them again.
    for (qsizetype i = 1; i < pages.size(); ++i) {
        const HtmlDocument *document = scan(address(pages.at(i)));
        QVERIFY(document);
        // The page /p1 refers to p1.jpg, which resolves to /p1.jpg: the page's own address with
        // .jpg added.
        QCOMPARE(imageSources(*document), QStringList(address(pages.at(i)) + u".jpg"_s));
        m_browser->Prepare(queued(i + 1));
    }
    // Sorted as text, as the requests are, because pages that load side by side may ask in any
    // order.
    QList<QByteArray> sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sortedTargets(*m_server), sorted);   // each loaded once
    // The shown page, once scanned, prepared the next: no more hidden pages.
    QCOMPARE(m_browser->pageCount(), TInternetExplorer::MaxLoading);
    // Asks the browser itself, as the count before it is the program's own: a page forgotten but
    // never closed would show only here.
    QCOMPARE(pageTargets(m_browser), TInternetExplorer::MaxLoading);
}

void TestInternetExplorer::preparedScansAreToldAsTheyComeAndListedInTheirOrder()
{
    for (const char *page : {"/a", "/b", "/c", "/d"}) {
        HttpServer::Response response = HttpServer::html("<img src=\"" + QByteArray(page + 1) + ".jpg\">");
        // The view compares the characters; comparing the two pointers would say nothing about the
        // text.
        if (page == QByteArrayView("/b"))
            response.delayMs = 800;
        m_server->route(page, response);
    }
    const auto address = [this](const char *path) { return m_server->url(QString::fromLatin1(path)).toString(); };
    // The pictures of all prepared documents in one list, so a comparison checks both which
    // documents are there and their order.
    const auto listed = [this] {
        QStringList images;
        for (const HtmlDocument *document : m_browser->PreparedDocuments())
            images += imageSources(*document);
        return images;
    };
    QVERIFY(scan(address("/a")));
    // Counts the news of prepared pages only; DocumentComplete stays silent about them until they
    // are navigated to.
    QSignalSpy told(m_browser, &TInternetExplorer::PreparedComplete);
    m_browser->Prepare({ address("/b"), address("/c"), address("/d") });

    // The pages after the slow one are told of as they come, but listed
    // only behind it.
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, LoadTimeout);
    // /c and /d have been told of, but /b, first in the list, is still held back by its 800 ms.
    // Listing them now would show their pictures ahead of those of the line before.
    QCOMPARE(listed(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 3, LoadTimeout);
    // With /b in, nothing holds back the others, and all three appear in the order given to
    // Prepare, not in that of their arrival.
    QCOMPARE(listed(), QStringList({ address("/b.jpg"), address("/c.jpg"), address("/d.jpg") }));

    // The first taken, the rest stay listed.
    QVERIFY(scan(address("/b")));
    // A scan that has been taken leaves the list, or its pictures would be counted once as
    // prepared and once as shown.
    QCOMPARE(listed(), QStringList({ address("/c.jpg"), address("/d.jpg") }));
}

void TestInternetExplorer::addressWithinALentPageLoadsItAnew_data()
{
    // An address with a leading slash is one of the server's; a script is handed over as it
    // stands.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");      // of the document scanned
    QTest::addColumn<QString>("image");    // its only picture
    QTest::newRow("another part of it") << u"/a#later"_s << u"/a#later"_s << u"/a.jpg"_s;
    QTest::newRow("a script run in it")
            << u"javascript:document.body.innerHTML='<img src=x.jpg>';void(0)"_s << u"/a"_s << u"/x.jpg"_s;
}

void TestInternetExplorer::addressWithinALentPageLoadsItAnew()
{
    QFETCH(QString, address);
    QFETCH(QString, url);
    QFETCH(QString, image);
    for (const char *page : {"/a", "/b", "/c"})
        m_server->route(page, HttpServer::html("<img src=\"" + QByteArray(page + 1) + ".jpg\">"));
    // Makes /a the page that both addresses under test refer to.
    QVERIFY(scan(m_server->url(u"/a"_s).toString()));
    // Two pages ahead: the shown page /a is lent to one of them.
    m_browser->Prepare({ m_server->url(u"/b"_s).toString(), m_server->url(u"/c"_s).toString() });
    // /c is the second page ahead, so by now both hidden pages are busy with other documents than
    // /a.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/c"), LoadTimeout);

    // Not the page /a's hidden page went on to: /a itself, loaded again
    // (or, when that load was stopped before its page came, still there).
    const HtmlDocument *document = scan(address.startsWith(u'/') ? m_server->url(address).toString() : address);
    QVERIFY(document);
    QCOMPARE(document->url, m_server->url(url));
    // For the script the address stays /a, while its only picture is x.jpg, written by the script.
    // Run in /b or /c instead, it would give the same picture but the wrong address, which the
    // line before catches.
    QCOMPARE(imageSources(*document), QStringList(m_server->url(image).toString()));
}

void TestInternetExplorer::preparationStopsAtAnAddressWithinThePageBefore_data()
{
    QTest::addColumn<QString>("second");   // after /b
    // Both addresses have a meaning only within /b as it stands once scanned, so they cannot be
    // loaded ahead on their own.
    QTest::newRow("another part of the page before") << u"/b#later"_s;
    QTest::newRow("a script run in it") << u"javascript:void(0)"_s;
}

void TestInternetExplorer::preparationStopsAtAnAddressWithinThePageBefore()
{
    QFETCH(QString, second);
    for (const char *page : {"/a", "/b", "/c"})
        m_server->route(page, HttpServer::html("<img src=\"" + QByteArray(page + 1) + ".jpg\">"));
    QVERIFY(scan(m_server->url(u"/a"_s).toString()));
    const QString secondAddress = second.startsWith(u'/') ? m_server->url(second).toString() : second;
    // The address within /b stands between two ordinary pages, so it shows whether /c is wrongly
    // prepared past it.
    m_browser->Prepare({ m_server->url(u"/b"_s).toString(), secondAddress, m_server->url(u"/c"_s).toString() });
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/b"), LoadTimeout);
    // Time for a request for /c to show up, if there were one.
    QTest::qWait(500);
    // Nothing past it is prepared either: it has to be scanned in /b first.
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({ "/a", "/b" }));

    QVERIFY(scan(m_server->url(u"/b"_s).toString()));
    const HtmlDocument *document = scan(secondAddress);
    QVERIFY(document);
    QCOMPARE(imageSources(*document), QStringList(m_server->url(u"/b.jpg"_s).toString()));
    // Neither scan asked the server again: /b was answered by its prepared page, and the second
    // address was handled within it.
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({ "/a", "/b" }));
}

void TestInternetExplorer::addressThatLoadsNoDocumentHasNoImages_data()
{
    QTest::addColumn<HttpServer::Response>("answer");
    QTest::addColumn<bool>("prepared");   // loaded ahead, else asked for at once

    // A status of 204 tells the browser to stay on the page it has, so no new document ever
    // arrives.
    HttpServer::Response noContent;
    noContent.status = 204;
    noContent.reason = "No Content";
    HttpServer::Response download = HttpServer::html("<img src=\"d.jpg\">");
    // Sent as an attachment, the same HTML is a download and not a page, and its d.jpg must not be
    // listed.
    download.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=d.html")));
    QTest::newRow("no content") << noContent << false;
    QTest::newRow("no content, loaded ahead") << noContent << true;
    QTest::newRow("download") << download << false;
    QTest::newRow("download, loaded ahead") << download << true;
}

void TestInternetExplorer::addressThatLoadsNoDocumentHasNoImages()
{
    QFETCH(HttpServer::Response, answer);
    QFETCH(bool, prepared);
    for (const char *page : {"/a", "/b"})
        m_server->route(page, HttpServer::html("<img src=\"" + QByteArray(page + 1) + ".jpg\">"));
    m_server->route("/none", answer);
    const QString none = m_server->url(u"/none"_s).toString();
    // Two pages with pictures are scanned first, so that an old document is there to be listed by
    // mistake.
    QVERIFY(scan(m_server->url(u"/a"_s).toString()));
    QVERIFY(scan(m_server->url(u"/b"_s).toString()));
    if (prepared) {
        // Ahead in a hidden page that held an earlier page.
        m_browser->Prepare({ none });
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/none"), LoadTimeout);
        // Lets the answer arrive, so that the navigation meets a preparation that has already
        // ended without a document.
        QTest::qWait(300);
    }

    // Neither page shown before: the address, without images.
    const HtmlDocument *document = scan(none);
    QVERIFY(document);
    // The address asked for is reported, although the hidden page still holds the document before
    // it.
    QCOMPARE(document->url, QUrl(none));
    QCOMPARE(document->images, QStringList());
    // Also for the prepared rows: a page that came to nothing counts as answered and is not tried
    // a second time.
    QCOMPARE(m_server->requestTargets().count("/none"), 1);
}

void TestInternetExplorer::everyScanSeesADesktopWindow_data()
{
    QTest::addColumn<QString>("before");    // scanned first in the same hidden page, if any
    QTest::addColumn<bool>("prepared");     // the page is loaded ahead, in the other hidden page
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("pattern");   // its only picture, server address taken off

    // Loaders ask for "shown width x devicePixelRatio" pixels.
    const QString window = uR"(/window-1-1280x800\.jpg)"_s;
    // The pattern stands for a device pixel ratio of 1 and a window 1280 wide and 800 high. The
    // rows that follow ask for the same after a reveal, which must leave no trace on the window's
    // size.
    QTest::newRow("never revealed") << QString() << false << u"/window"_s << window;
    QTest::newRow("after a reveal") << u"/deferred"_s << false << u"/window"_s << window;
    QTest::newRow("after a reveal, in the other hidden page") << u"/deferred"_s << true << u"/window"_s << window;
    // The viewport may be taller while the page is revealed, never narrower.
    QTest::newRow("while revealed") << QString() << false << u"/seen"_s << uR"(/seen-1-1280x\d+\.jpg)"_s;
    // Sized by its element when the document is parsed: half the window.
    QTest::newRow("laid out while it loads") << QString() << false << u"/half"_s << uR"(/half-640\.jpg)"_s;
}

void TestInternetExplorer::everyScanSeesADesktopWindow()
{
    QFETCH(QString, before);
    QFETCH(bool, prepared);
    QFETCH(QString, page);
    QFETCH(QString, pattern);
    // A piece of script that each page puts after a name of its own: in a window of 1280 by 800 it
    // yields -1-1280x800.jpg.
    const QByteArray windowAddress = "'-' + devicePixelRatio + '-' + innerWidth + 'x' + innerHeight + '.jpg'";
    m_server->route("/deferred", HttpServer::html(withScript(deferredImages(), ObserveImages)));
    m_server->route("/window", HttpServer::html("<img id=\"i\"><script>document.getElementById('i').src = '/window' + "
                                                + windowAddress + ";</script>"));
    // The address is set by the observer once the picture comes into view, so it records the
    // window as it is during the reveal and not as it was at the load.
    m_server->route("/seen", HttpServer::html(withScript(Spacer + "<img id=\"i\" src=\"" + Pixel + "\">", R"(
var seen = new IntersectionObserver(function (entries) {
    if (entries[0].isIntersecting) { seen.disconnect(); entries[0].target.src = '/seen' + )" + windowAddress + R"(; }
});
seen.observe(document.getElementById('i'));)")));
    // Measures the element while the page is parsed. Without a margin, 50% of 1280 is 640; a
    // window sized only after the load would give another number.
    m_server->route("/half", HttpServer::html(R"(<body style="margin:0"><img id="i" style="width:50%"><script>
var i = document.getElementById('i');
i.src = '/half-' + Math.round(i.getBoundingClientRect().width) + '.jpg';</script></body>)"));

    if (!before.isEmpty())
        QVERIFY(scan(m_server->url(before).toString()));
    if (prepared) {
        m_browser->Prepare({ m_server->url(page).toString() });
        // Waits for the finished scan and not merely for the request, so that the size was surely
        // read while the page was prepared.
        QTRY_VERIFY_WITH_TIMEOUT(!m_browser->PreparedDocuments().isEmpty(), LoadTimeout);
    }
    const HtmlDocument *document = scan(m_server->url(page).toString());
    QVERIFY(document);
    const QStringList paths = imagePaths(*document, m_server->url(QString()));
    // Checked first, as the next line takes the first entry of the list.
    QCOMPARE(paths.size(), 1);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(paths.constFirst()).hasMatch(),
             qPrintable(paths.constFirst()));
}

void TestInternetExplorer::pageStillLoadingAtItsCapIsScannedAsItStands_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<QStringList>("expected");   // IMG sources, server address taken off
    // A hung ad or analytics host: the parser waits at the script for ever.
    const QByteArray hungScript = R"(<img src="/before.jpg"><script src="/never.js"></script><img src="/after.jpg">)";
    // The parser stops at the script, so only the picture before it is an element by the time the
    // limit passes; /after.jpg does not exist yet.
    QTest::newRow("a script that never comes") << hungScript << false << QStringList(u"/before.jpg"_s);
    QTest::newRow("a script that never comes, loaded ahead") << hungScript << true << QStringList(u"/before.jpg"_s);
    // Empty markup is the sign for a page that is itself never answered.
    QTest::newRow("a page that never comes") << QByteArray() << false << QStringList();
}

void TestInternetExplorer::pageStillLoadingAtItsCapIsScannedAsItStands()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, prepared);
    QFETCH(QStringList, expected);
    constexpr int TurnLimitMs = 1000;
    HttpServer::Response never;
    // The server takes the request and stays silent, which is unlike a refused connection: nothing
    // tells the browser to give up.
    never.neverAnswer = true;
    m_server->route("/never.js", never);
    m_server->route("/first", HttpServer::html("<p>first</p>"));
    m_server->route("/page", page.isEmpty() ? never : HttpServer::html(page));
    m_browser->setTurnLimit(TurnLimitMs);

    // Starts the browser ahead of the clock, so that the time measured is that of the page alone.
    QVERIFY(scan(m_server->url(u"/first"_s).toString()));
    QElapsedTimer clock;
    clock.start();
    if (prepared)
        m_browser->Prepare({ m_server->url(u"/page"_s).toString() });
    const HtmlDocument *document = scan(m_server->url(u"/page"_s).toString());
    QVERIFY(document);
    // Only a lower bound: the page must be given its full limit and not be cut short. scan() sees
    // to the upper one.
    QVERIFY2(clock.elapsed() >= TurnLimitMs, qPrintable(QString::number(clock.elapsed())));
    // Holds for the page that never came as well: it is reported under the address asked for, with
    // no pictures.
    QCOMPARE(document->url, m_server->url(u"/page"_s));
    QCOMPARE(imagePaths(*document, m_server->url(QString())), expected);
}

void TestInternetExplorer::pageThatMovesOnWhenScrolledToItsEndEndsAtTheLimit_data()
{
    QTest::addColumn<bool>("prepared");
    QTest::newRow("at once") << false;
    QTest::newRow("loaded ahead") << true;
}

void TestInternetExplorer::pageThatMovesOnWhenScrolledToItsEndEndsAtTheLimit()
{
    QFETCH(bool, prepared);
    // An article site: the next article loads once the reader reaches the
    // bottom, and so on without end.
    for (int article = 1; article <= 300; ++article) {
        // Article 1 leads to article 2 and so on. The body is 3000 pixels high, well over the
        // window, so a page moves on only once something scrolls it to within 10 pixels of its
        // end.
        m_server->route(QByteArray("/next/") + QByteArray::number(article) + ".html",
                        HttpServer::html(QByteArray(R"(<body style="height: 3000px"><img src="/a.jpg"><script>
addEventListener('scroll', function () {
    if (innerHeight + scrollY >= document.documentElement.scrollHeight - 10)
        location.href = '/next/)") + QByteArray::number(article + 1) + R"(.html';
});</script></body>)"));
    }
    m_server->route("/first", HttpServer::html("<p>first</p>"));
    m_server->route("/after", HttpServer::html("<img src=\"after.jpg\">"));
    constexpr int TurnLimitMs = 3000;
    // The second value is time past the limit itself; the check of the clock below allows for
    // both.
    m_browser->setTurnLimit(TurnLimitMs, 2000);

    QVERIFY(scan(m_server->url(u"/first"_s).toString()));
    const QString address = m_server->url(u"/next/1.html"_s).toString();
    if (prepared)
        m_browser->Prepare({ address });
    QElapsedTimer clock;
    clock.start();
    const HtmlDocument *document = scan(address);
    QVERIFY(document);
    // At most 3000 + 2000 ms, with 3000 ms of leeway for a slow machine: under 8 seconds in all,
    // although the chain of articles would go on much longer.
    QVERIFY2(clock.elapsed() < TurnLimitMs + 2000 + 3000, qPrintable(QString::number(clock.elapsed())));
    // Which article it stopped at depends on the machine, so only the folder is compared.
    QVERIFY2(document->url.path().startsWith(u"/next/"_s), qPrintable(document->url.toString()));
    // Stopped mid-parse, the article it stands at may not have its picture yet.
    const QStringList paths = imagePaths(*document, m_server->url(QString()));
    QVERIFY2(paths.isEmpty() || paths == QStringList(u"/a.jpg"_s), qPrintable(paths.join(u' ')));
    // The 3 s in the text is TurnLimitMs. The two have to be changed together.
    QVERIFY2(document->loadFailure.contains(u"longer than 3 s"_s), qPrintable(document->loadFailure));

    // The page does not go on moving in the background: the next line is scanned as usual.
    document = scan(m_server->url(u"/after"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/after.jpg"_s));
    QVERIFY(document->loadFailure.isEmpty());
}

void TestInternetExplorer::pageWhoseScriptNeverYieldsEndsItsTurn_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<QString>("images");   // every image path it may list, as a pattern
    // Part of the reason expected. An empty one leaves the wording open, but some reason must be
    // given all the same.
    QTest::addColumn<QString>("why");
    QTest::newRow("a loop once loaded: the script is ended, the page scanned")
            << QByteArray(R"(<img src="loop.jpg"><script>addEventListener('load', function () { for (;;) {} });</script>)")
            << u"/loop\\.jpg"_s << u"longer than 2 s"_s;
    // Ending the script lets the parser carry on, so q.jpg, which stands after the loop, may be
    // listed too. The pattern allows either picture.
    QTest::newRow("a loop while parsing: the script is ended, the parser goes on")
            << QByteArray(R"(<img src="p.jpg"><script>for (;;) {}</script><img src="q.jpg">)") << u"/[pq]\\.jpg"_s
            << u"longer than 2 s"_s;
    // Ended, it loops again at once: the page is closed and another made.
    QTest::newRow("a loop that comes back")
            << QByteArray(R"(<img src="back.jpg"><script>
for (var i = 0; i < 100; ++i) setTimeout(function () { for (;;) {} }, 0);</script>)")
            << u"/back\\.jpg"_s << QString();
}

void TestInternetExplorer::pageWhoseScriptNeverYieldsEndsItsTurn()
{
    QFETCH(QByteArray, markup);
    QFETCH(QString, images);
    QFETCH(QString, why);
    m_server->route("/first", HttpServer::html("<p>first</p>"));
    m_server->route("/loop", HttpServer::html(markup));
    m_server->route("/after", HttpServer::html("<img src=\"after.jpg\">"));
    m_browser->setTurnLimit(2000, 1000);
    // Starts the browser before the clock does, and gives the looping page a hidden page that has
    // already been used.
    QVERIFY(scan(m_server->url(u"/first"_s).toString()));

    // A page of the same site loads ahead beside it all the while.
    QElapsedTimer clock;
    clock.start();
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(m_browser->Navigate(m_server->url(u"/loop"_s).toString()));
    // Given right after Navigate, while the loop is still to come. scan() would return only once
    // the page is over, too late for the two to run side by side.
    m_browser->Prepare({ m_server->url(u"/after"_s).toString() });
    QVERIFY(completed.wait(LoadTimeout));
    // The turn of 2000 ms, the 1000 ms given past it, and 2000 ms of leeway make 5 seconds.
    QVERIFY2(clock.elapsed() < 2000 + 1000 + 2000, qPrintable(QString::number(clock.elapsed())));
    const HtmlDocument *document = m_browser->Document();
    QVERIFY(document);
    QCOMPARE(document->url, m_server->url(u"/loop"_s));
    const QRegularExpression listed(QRegularExpression::anchoredPattern(images));
    // Passes on an empty list as well: a page that had to be closed may have nothing to list, but
    // what it lists must be its own.
    for (const QString &path : imagePaths(*document, m_server->url(QString())))
        QVERIFY2(listed.match(path).hasMatch(), qPrintable(path));
    QVERIFY2(!document->loadFailure.isEmpty(), "its turn ran out");
    if (!why.isEmpty())
        QVERIFY2(document->loadFailure.contains(why), qPrintable(document->loadFailure));

    // The page beside it, and the next, load as any other.
    QTRY_VERIFY_WITH_TIMEOUT(!m_browser->PreparedDocuments().isEmpty(), LoadTimeout);
    // The first round takes the page prepared beside the loop, and the second loads it again, so
    // both ways are seen to work after a page was ended.
    for (int next = 0; next < 2; ++next) {
        document = scan(m_server->url(u"/after"_s).toString());
        QVERIFY(document);
        QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/after.jpg"_s));
        QVERIFY2(document->loadFailure.isEmpty(), qPrintable(document->loadFailure));
    }
}

void TestInternetExplorer::pageAskingForAPasswordIsAskedOnceAndScanned()
{
    HttpServer::Response secret = HttpServer::html("<img src=\"s.jpg\">");
    // The answer has a body like any page, and a browser shows that body when no password is
    // given.
    secret.status = 401;
    secret.reason = "Unauthorized";
    secret.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"r\"")));
    m_server->route("/secret", secret);

    const HtmlDocument *document = scan(m_server->url(u"/secret"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/s.jpg"_s));
    // A reason for failure and pictures do not exclude each other: the page is listed as it came,
    // and the status is told beside it.
    QCOMPARE(document->loadFailure, u"the server answered with status 401"_s);
    QTest::qWait(300);
    // Asked once, with no credentials made up.
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({ "/secret" }));
    QVERIFY2(!m_server->requests().constFirst().contains("Authorization"), m_server->requests().constFirst().constData());
}

void TestInternetExplorer::pageOpensNoWindow_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("window.open") << QByteArray("var w = window.open('/popup');");
    QTest::newRow("many windows") << QByteArray("for (var i = 0; i < 20; ++i) window.open('/popup?' + i);");
    // Without an opener the new window has no tie to the page that made it, so it has to be
    // stopped by other means than through that page.
    QTest::newRow("a link to a new window, without its opener")
            << QByteArray("var a = document.createElement('a'); a.href = '/popup'; a.target = '_blank'; "
                          "a.rel = 'noopener'; document.body.appendChild(a); a.click();");
    QTest::newRow("a form sent to a new window")
            << QByteArray("var f = document.createElement('form'); f.action = '/popup'; f.target = '_blank'; "
                          "document.body.appendChild(f); f.submit();");
}

void TestInternetExplorer::pageOpensNoWindow()
{
    QFETCH(QByteArray, script);
    // The picture stands before the script, so it is listed even if the script fails halfway.
    m_server->route("/", HttpServer::html("<body><img src=\"a.jpg\"><script>" + script + "</script></body>"));
    m_server->route("/popup", HttpServer::html("<p>popup</p>"));

    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/a.jpg"_s));
    QTest::qWait(300);
    // The hidden page alone: no window was made, none asked for anything.
    QCOMPARE(pageTargets(m_browser), 1);
    // Compared by its beginning, as the row with many windows would ask for /popup?0, /popup?1 and
    // so on.
    for (const QByteArray &target : m_server->requestTargets())
        QVERIFY2(!target.startsWith("/popup"), target.constData());
}

void TestInternetExplorer::dialogsAreAnsweredNo_data()
{
    // Each script uses add(), which the test's page defines ahead of it.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("images");
    // The answers are written into the pictures' addresses.
    QTest::newRow("on load") << QByteArray(R"(
alert('a');
add('confirm-' + confirm('b'));
add('prompt-' + prompt('c', 'default'));
window.print();
add('after');)") << QStringList({ u"/confirm-false.jpg"_s, u"/prompt-null.jpg"_s, u"/after.jpg"_s });
    // Each confirm() answered "no" adds 0, so after 200 rounds the name is yes-0; a single "yes"
    // would change it. It also takes 400 dialogs answered quickly enough to stay within the turn.
    QTest::newRow("in a loop") << QByteArray(R"(
var yes = 0;
for (var i = 0; i < 200; ++i) { alert(i); yes += confirm(i); }
add('yes-' + yes);)") << QStringList(u"/yes-0.jpg"_s);
    // A frame of another site runs in a page process of its own.
    QTest::newRow("from a frame of another site") << QByteArray(R"(
var frame = document.createElement('iframe');
frame.src = location.href.replace('127.0.0.1', 'localhost') + 'asks';
frame.onload = function () { add('frame-loaded'); };
document.body.appendChild(frame);)") << QStringList(u"/frame-loaded.jpg"_s);
    // The dialogs never stop; the page is scanned all the same.
    QTest::newRow("from a timer, for ever") << QByteArray(R"(
add('before');
setInterval(function () { alert('again'); confirm('and again'); }, 0);)") << QStringList(u"/before.jpg"_s);
}

void TestInternetExplorer::dialogsAreAnsweredNo()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, images);
    m_server->route("/asks", HttpServer::html("<script>alert('a'); confirm('b'); prompt('c');</script>"));
    m_server->route("/", HttpServer::html(R"(<body><script>
function add(name) { var i = document.createElement('img'); i.src = '/' + name + '.jpg'; document.body.appendChild(i); }
)" + script + "</script></body>"));
    // Past the answers, nothing of the page's turn is waited out.
    m_browser->setTurnLimit(LoadTimeout / 2);

    // The limit is half of what scan() waits. A turn that ran out would still complete in time and
    // be seen as a reason for failure, not as a null document.
    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), images);
    // An empty reason shows that the page ended by itself, with no dialog holding it until the
    // limit.
    QVERIFY2(document->loadFailure.isEmpty(), qPrintable(document->loadFailure));
    // Nor does the next page wait on them.
    m_server->route("/next", HttpServer::html("<img src=\"next.jpg\">"));
    document = scan(m_server->url(u"/next"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/next.jpg"_s));
}

void TestInternetExplorer::downloadsAreDenied()
{
    // Where a browser would put downloads: this test's own home.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray realHome = qgetenv("HOME");
    // Has to be done before the first scan, since the browser process takes its environment when
    // it starts.
    qputenv("HOME", QFile::encodeName(home.path()));
    // Runs on each way out, a failed check included, so that later tests find the real home again.
    const auto restore = qScopeGuard([realHome] { qputenv("HOME", realHome); });

    // Content the browser cannot show, sent as an attachment, so both clicking the link and going
    // to the address mean a download.
    HttpServer::Response attachment = HttpServer::content("application/octet-stream", "downloaded bytes");
    attachment.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"got.bin\"")));
    m_server->route("/got.bin", attachment);
    // Two kinds of download: one the server sends, and one the page makes out of its own bytes
    // with no request at all.
    m_server->route("/", HttpServer::html(R"(<body><img src="a.jpg"><script>
var a = document.createElement('a'); a.href = '/got.bin'; a.download = 'got.bin'; document.body.appendChild(a); a.click();
var b = document.createElement('a'); b.href = URL.createObjectURL(new Blob(['made bytes'])); b.download = 'made.bin';
document.body.appendChild(b); b.click();
</script></body>)"));

    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    // Looked through as well as the home, as a browser might put the files in its own folder.
    const QString profile = m_browser->browserProcess()->profileFolder();
    // A download asked for by the page itself, and one as an address.
    QVERIFY(scan(m_server->url(u"/got.bin"_s).toString()));
    QTest::qWait(500);
    for (const QString &folder : { home.path(), profile }) {
        // The stars also catch names with something added, and *.crdownload is what Chromium calls
        // a download under way. Hidden files and subfolders are included.
        QDirIterator files(folder, { u"got.bin*"_s, u"made.bin*"_s, u"*.crdownload"_s }, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    }
}

void TestInternetExplorer::permissionRequestsAreRefused()
{
    // Each answer is written into a picture's address.
    m_server->route("/", HttpServer::html(R"(<body><script>
function add(name) { var i = document.createElement('img'); i.src = '/' + name + '.jpg'; document.body.appendChild(i); }
navigator.geolocation.getCurrentPosition(function () { add('geo-granted'); }, function (e) { add('geo-' + e.code); });
Notification.requestPermission().then(function (answer) { add('notification-' + answer); });
navigator.mediaDevices.getUserMedia({ video: true, audio: true })
    .then(function () { add('camera-granted'); }, function (e) { add('camera-' + e.name); });
</script></body>)"));
    // The first scan only starts the three requests, whose answers reach the page later.
    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    // The answers come after the load: the page is scanned again as it now stands.
    QStringList paths;
    // A new fragment each time, /#0, /#1 and so on, completes without loading the page again, so
    // the pictures added since are kept. It tries 50 times at most, 100 ms apart, and stops once
    // there are three.
    for (int again = 0; again < 50 && paths.size() < 3; ++again) {
        QTest::qWait(100);
        const HtmlDocument *document = scan(m_server->url(u"/#%1"_s.arg(again)).toString());
        QVERIFY(document);
        paths = imagePaths(*document, m_server->url(QString()));
    }
    QCOMPARE(paths.size(), 3);
    // Error 1 of the geolocation interface is "permission denied". The camera may fail as
    // NotAllowedError or as NotFoundError, depending on the machine; the granted names fit none of
    // these.
    const QRegularExpression refused(uR"(/(geo-1|notification-(denied|default)|camera-Not\w+Error)\.jpg)"_s);
    for (const QString &path : paths)
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(refused.pattern())).match(path).hasMatch(),
                 qPrintable(paths.join(u' ')));
}

void TestInternetExplorer::pagesTakeTheProxyPicturesTake_data()
{
    QTest::addColumn<QList<QPair<QByteArray, QByteArray>>>("variables");   // %1: the proxy's address
    QTest::addColumn<bool>("proxied");
    // %1 is replaced by the proxy's address in the test, as the port is not known yet.
    QTest::newRow("http_proxy") << QList<QPair<QByteArray, QByteArray>>{ { "http_proxy", "%1" } } << true;
    QTest::newRow("HTTP_PROXY") << QList<QPair<QByteArray, QByteArray>>{ { "HTTP_PROXY", "http://%1/" } } << true;
    QTest::newRow("all_proxy") << QList<QPair<QByteArray, QByteArray>>{ { "all_proxy", "%1" } } << true;
    QTest::newRow("https_proxy is for https alone")
            << QList<QPair<QByteArray, QByteArray>>{ { "https_proxy", "%1" } } << false;
    // The name covers every host below it, pages.invalid included, which therefore must not go
    // through the proxy.
    QTest::newRow("no_proxy names its domain")
            << QList<QPair<QByteArray, QByteArray>>{ { "http_proxy", "%1" }, { "no_proxy", "invalid" } } << false;
    // "myinvalid" ends with the same letters as the host's domain but is another name, so a bare
    // comparison of endings would wrongly leave out the proxy.
    QTest::newRow("no_proxy names others")
            << QList<QPair<QByteArray, QByteArray>>{ { "http_proxy", "%1" }, { "no_proxy", "example.com,myinvalid" } }
            << true;
}

void TestInternetExplorer::pagesTakeTheProxyPicturesTake()
{
    using Variables = QList<QPair<QByteArray, QByteArray>>;
    // Fetched through the short name because the macro would take the comma within the template's
    // arguments for one between its own.
    QFETCH(Variables, variables);
    QFETCH(bool, proxied);
    HttpServer proxy;
    QVERIFY(proxy.listen());
    // A request to a proxy names the whole address and not just the path, so the route is a whole
    // address too.
    proxy.route("http://pages.invalid/", HttpServer::html("<img src=\"/p.jpg\">"));
    ProxyEnvironment environment;
    // Works on copies, so replacing %1 leaves the row's data as it was. All variables are set
    // before scan() starts the browser.
    for (auto [name, value] : variables)
        environment.set(name, value.replace("%1", proxy.proxyAddress()));

    const HtmlDocument *document = scan(u"http://pages.invalid/"_s);
    QVERIFY(document);
    if (proxied) {
        // Exactly one request: the page went through the proxy, and its picture was not fetched at
        // all.
        QCOMPARE(proxy.requestTargets(), QList<QByteArray>({ "http://pages.invalid/" }));
        QCOMPARE(document->images, QStringList(u"http://pages.invalid/p.jpg"_s));
        return;
    }
    QCOMPARE(proxy.requestTargets(), QList<QByteArray>());
    // Names under .invalid are reserved and never resolve, so without the proxy the host cannot be
    // found. That shows the page was tried directly and not left out.
    QVERIFY2(document->loadFailure.startsWith(u"its host was not found"_s), qPrintable(document->loadFailure));
}

void TestInternetExplorer::browserThatDiesIsStartedAgain()
{
    m_server->route("/a", HttpServer::html("<img src=\"a.jpg\">"));
    HttpServer::Response held = HttpServer::html("<img src=\"held.jpg\">");
    // The server keeps this request open until release() is called, so the page is sure to be
    // loading when the browser dies.
    held.held = true;
    m_server->route("/held", held);
    QVERIFY(scan(m_server->url(u"/a"_s).toString()));
    // Noted before the kill, as the process object may no longer be there to tell it.
    const QString profile = m_browser->browserProcess()->profileFolder();

    // Killed while it loads a page: that page fails, and says why.
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(m_browser->Navigate(m_server->url(u"/held"_s).toString()));
    // Only once the server holds the request is the browser known to be in the middle of the load.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, LoadTimeout);
    ::kill(pid_t(m_browser->browserProcess()->processId()), SIGKILL);
    // The navigation completes although the browser that ran it is gone; otherwise a run over many
    // lines would stop here.
    QVERIFY(completed.wait(LoadTimeout));
    QVERIFY(m_browser->Document());
    QCOMPARE(m_browser->Document()->images, QStringList());
    QVERIFY2(m_browser->Document()->loadFailure.contains(u"browser"_s), qPrintable(m_browser->Document()->loadFailure));
    QVERIFY(!m_browser->isAttached());
    // A killed browser cannot tidy up after itself, so its folder must be removed from this side.
    // That may take a moment, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), LoadTimeout);

    // The next page starts it again.
    m_server->release("/held");
    const HtmlDocument *document = scan(m_server->url(u"/a"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/a.jpg"_s));
    // Attached once more, by nothing but the navigation itself.
    QVERIFY(m_browser->isAttached());
}

namespace {

// The files and sockets a process holds open at its descriptors from first
// on, by device and inode, each with what it is.
QHash<QPair<quint64, quint64>, QString> openFiles(qint64 pid, int first)
{
    // Keyed by device and inode, which name the same file or socket in any process, whatever its
    // descriptor number or path there.
    QHash<QPair<quint64, quint64>, QString> files;
    const QString folder = u"/proc/%1/fd"_s.arg(pid);
    // The links of sockets point to no real path, and QDir lists such links only with
    // QDir::System.
    for (const QString &fd : QDir(folder).entryList(QDir::Files | QDir::System)) {
        struct stat status {};
        const QString path = folder + u'/' + fd;
        // stat() follows the link to what is open. It fails for a descriptor closed in the
        // meantime, such as the one the folder itself was read with, and that one is skipped.
        // Pipes and devices are left out, as processes may well share those.
        if (fd.toInt() < first || ::stat(QFile::encodeName(path).constData(), &status) != 0
            || !(S_ISREG(status.st_mode) || S_ISSOCK(status.st_mode)))
            continue;
        // The text is for the failure message only, such as "7 -> /tmp/x/held". A file open at two
        // descriptors keeps one entry.
        files.insert({ quint64(status.st_dev), quint64(status.st_ino) }, fd + u" -> "_s + QFileInfo(path).symLinkTarget());
    }
    return files;
}

} // namespace

void TestInternetExplorer::browserInheritsNothingOfTheProgram()
{
    // What the program holds open when the browser starts, not close-on-exec
    // (as libcurl opens its sockets): a file, and a connection.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Opened without O_CLOEXEC on purpose: the system would hand this descriptor on to any program
    // started from here.
    const int file = ::open(QFile::encodeName(folder.filePath(u"held"_s)).constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(file >= 0);
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(connection >= 0);
    const auto closeBoth = qScopeGuard([file, connection] {
        ::close(file);
        ::close(connection);
    });
    sockaddr_in server{};
    server.sin_family = AF_INET;
    // The socket functions expect port and address in network byte order.
    server.sin_port = htons(m_server->url(u"/"_s).port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds without the event loop running, as the kernel completes a connection to a listening
    // socket before the server accepts it.
    QCOMPARE(::connect(connection, reinterpret_cast<const sockaddr *>(&server), sizeof server), 0);
    const QHash<QPair<quint64, quint64>, QString> ours = openFiles(::getpid(), 0);
    // The file and the connection at least. With an empty list the comparison below would pass
    // without having compared anything.
    QVERIFY(ours.size() >= 2);

    m_server->route("/", HttpServer::html("<img src=\"a.jpg\">"));
    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    // Above its output and its pipe (0 to 4), the browser holds only what it opened itself.
    const QHash<QPair<quint64, quint64>, QString> its = openFiles(m_browser->browserProcess()->processId(), 5);
    // Looks for each of the browser's files among the program's. The message gives both sides, to
    // show which descriptor was passed on.
    for (auto it = its.cbegin(); it != its.cend(); ++it)
        QVERIFY2(!ours.contains(it.key()), qPrintable(it.value() + u", the program's "_s + ours.value(it.key())));
}

void TestInternetExplorer::pageThatUsesTooMuchMemoryIsEnded()
{
    // Bounded lower than in the program, to spare the machine.
    const qint64 bound = PageMemoryWatch::bound();
    // 256 MiB in bytes. The bound holds for the whole program and not for one browser, so it is
    // put back when the test ends, even by a failed check.
    PageMemoryWatch::setBound(qint64(256) << 20);
    const auto restore = qScopeGuard([bound] { PageMemoryWatch::setBound(bound); });
    // A page that takes 1.5 GiB as fast as it can, holds it for 3 s, then loads.
    m_server->route("/greedy", HttpServer::html(R"(<img src="a.jpg"><script>
var held = [];
for (var i = 0; i < 24; ++i) { var block = new Uint8Array(64 << 20); block.fill(1); held.push(block); }
for (var start = Date.now(); Date.now() - start < 3000;) {}
</script>)"));
    // 24 blocks of 64 MiB make 1536 MiB, six times the bound, and the 3 seconds give the watch
    // time to see it before the page could finish loading.
    const HtmlDocument *document = scan(m_server->url(u"/greedy"_s).toString());
    QVERIFY(document);
    // The number in the text is the bound set above, so it follows from that setting.
    QCOMPARE(document->loadFailure, u"the page used more than 256 MiB"_s);

    // The next page loads in a page process of its own.
    m_server->route("/", HttpServer::html("<img src=\"a.jpg\">"));
    document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    QVERIFY(document->loadFailure.isEmpty());
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/a.jpg"_s));
}

void TestInternetExplorer::unloadedPagesRunNoMore()
{
    // A page that keeps busy: requests every 50 ms, and a worker that spins.
    m_server->route("/", HttpServer::html(R"(<img src="a.jpg"><script>
setInterval(function () { fetch('/tick'); }, 50);
new Worker(URL.createObjectURL(new Blob(['for (;;) {}'])));
</script>)"));
    m_server->route("/tick", HttpServer::content("text/plain", "tick"));
    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    // More than two requests show that the page stays busy after its completion, so there is
    // something for Unload to stop.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().count("/tick") > 2, LoadTimeout);

    m_browser->Unload();
    // The browser itself must hold no page any more; a worker that spins keeps no page from being
    // closed.
    QTRY_COMPARE_WITH_TIMEOUT(pageTargets(m_browser), 0, LoadTimeout);
    // Lets requests sent just before the end arrive, so that they are counted before the
    // comparison and not in it.
    QTest::qWait(200);
    const qsizetype ticks = m_server->requestTargets().count("/tick");
    QTest::qWait(500);
    // A page still running would have added about ten requests in these 500 ms, at one every 50
    // ms.
    QCOMPARE(m_server->requestTargets().count("/tick"), ticks);
    // Waits for the page processes to end as well. One may remain, hence at most 1 and not 0.
    QTRY_COMPARE_WITH_TIMEOUT(descendantProcessCount(u"--type=renderer"_s, 2) <= 1, true, LoadTimeout);

    // The next run opens pages anew.
    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/a.jpg"_s));
}
void TestInternetExplorer::failedLoadSaysWhy_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why");
    // Beginnings of the reasons only: the test compares with startsWith, so that details may
    // follow.
    QTest::newRow("not found") << u"@/missing"_s << u"the server answered with status 404"_s;
    QTest::newRow("server error") << u"@/broken"_s << u"the server answered with status 500"_s;
    QTest::newRow("connection refused") << u"http://127.0.0.1:%1/"_s.arg(closedPort())
                                        << u"the connection was refused"_s;
    QTest::newRow("no such host") << u"http://pages.invalid/"_s << u"its host was not found"_s;
    // Not an address but a mark for the test, which starts a server with TLS and puts that
    // server's address in its place.
    QTest::newRow("untrusted certificate") << u"tls"_s << u"its certificate was not trusted"_s;
    QTest::newRow("loaded") << u"@/"_s << QString();
}

void TestInternetExplorer::failedLoadSaysWhy()
{
    QFETCH(QString, address);
    QFETCH(QString, why);
    HttpServer::Response broken = HttpServer::html("<p>sorry</p>");
    // A page with a body and an error status: it can be shown, yet the failure has to be told.
    broken.status = 500;
    broken.reason = "Internal Server Error";
    m_server->route("/broken", broken);
    m_server->route("/", HttpServer::html("<img src=\"a.jpg\">"));

    // Declared outside the branch, so that it is still listening while the page is scanned. The
    // other rows never start it.
    HttpServer secure;
    if (address == u"tls"_s) {
        QVERIFY(secure.listen(HttpServer::tls(QStringLiteral(TESSAVO_UNTRUSTED_CERT), QStringLiteral(TESSAVO_UNTRUSTED_KEY))));
        secure.route("/", HttpServer::html("<img src=\"a.jpg\">"));
        address = u"https://127.0.0.1:%1/"_s.arg(secure.port());
    }

    const HtmlDocument *document = scan(address.startsWith(u'@') ? m_server->url(address.mid(1)).toString() : address);
    QVERIFY(document);
    QVERIFY2(document->loadFailure.startsWith(why), qPrintable(document->loadFailure));
    // Needed beside the line before, as every text starts with an empty one: this makes sure that
    // a page that loaded gives no reason, and that one that failed does.
    QCOMPARE(document->loadFailure.isEmpty(), why.isEmpty());
}

void TestInternetExplorer::pageWithAnObjectBehindAStyleSheetEndsItsLoad_data()
{
    QTest::addColumn<QByteArray>("element");
    // Three elements that could hold a plugin, with and without something to load.
    QTest::newRow("object") << QByteArray("<object><param name=\"movie\" value=\"/movie.swf\"></object>");
    QTest::newRow("empty object") << QByteArray("<object></object>");
    QTest::newRow("embed") << QByteArray("<embed src=\"/movie.swf\">");
}

// A hidden page never ends the load of a page whose plugin element is
// parsed while a style sheet is still coming: it would wait out its turn.
void TestInternetExplorer::pageWithAnObjectBehindAStyleSheetEndsItsLoad()
{
    QFETCH(QByteArray, element);
    HttpServer::Response sheet = HttpServer::content("text/css", "p { color: red }");
    // Long enough that the parser reaches the element while the sheet is still on its way, which
    // is the case under test.
    sheet.delayMs = 20;
    m_server->route("/style.css", sheet);
    m_server->route("/", HttpServer::html(R"(<link rel="stylesheet" href="/style.css"><img src="a.jpg">)" + element));
    // 40 seconds, twice as long as scan() waits. A load that never ends by itself gives null here
    // and is not saved by its limit.
    m_browser->setTurnLimit(2 * LoadTimeout);

    QElapsedTimer clock;
    clock.start();
    const HtmlDocument *document = scan(m_server->url(u"/"_s).toString());
    // The time in the message tells a page that did not end, at about 20 seconds, from one refused
    // at once.
    QVERIFY2(document, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/a.jpg"_s));
    QVERIFY(document->loadFailure.isEmpty());
}

void TestInternetExplorer::hiddenPageIsMadeAnewNowAndThen_data()
{
    QTest::addColumn<QByteArray>("page");   // loaded again and again
    QTest::addColumn<int>("loads");         // it takes before the next page gets a fresh one
    // The bound comes from HiddenBrowser, so the row follows when it is changed.
    QTest::newRow("a small page") << QByteArray("<img src=\"a.jpg\">") << int(HiddenBrowser::LoadsPerTarget);
    // Its heaps hold twice the bound once loaded.
    QTest::newRow("a page whose heaps grew")
            << QByteArray("<img src=\"a.jpg\"><script>window.kept = Array.from({ length: "
                          + QByteArray::number(HiddenBrowser::WornHeapBytes / 8) + " }, (_, i) => [i]);</script>")
            << 1;
}

void TestInternetExplorer::hiddenPageIsMadeAnewNowAndThen()
{
    QFETCH(QByteArray, page);
    QFETCH(int, loads);
    m_server->route("/", HttpServer::html(page));
    m_server->route("/next", HttpServer::html("<img src=\"next.jpg\">"));
    // The ids of the pages held now. A page made anew has a new id, which is how an exchange is
    // noticed from outside.
    const auto targets = [this] {
        QStringList ids;
        for (const PageTarget *target : m_browser->findChildren<PageTarget *>())
            ids.append(target->targetId());
        return ids;
    };
    QVERIFY(scan(m_server->url(u"/"_s).toString()));
    const QStringList first = targets();
    // Exactly one, as nothing is prepared here, so comparing the two lists compares that one page.
    QCOMPARE(first.size(), 1);
    // Starts at 1 because the scan above was the first load. With loads = 1 it does not run at
    // all.
    for (int load = 1; load < loads; ++load)
        QVERIFY(scan(m_server->url(u"/"_s).toString()));
    // Until the bound is reached the page is kept: making one for every load would cost time on
    // each line.
    QCOMPARE(targets(), first);
    // Past so many loads, or once its heaps grew, the next goes to a fresh
    // page, and its scan is as any.
    const HtmlDocument *document = scan(m_server->url(u"/next"_s).toString());
    QVERIFY(document);
    QCOMPARE(imagePaths(*document, m_server->url(QString())), QStringList(u"/next.jpg"_s));
    // One page still: the fresh one took the place of the old and was not merely added to it.
    QCOMPARE(targets().size(), 1);
    QVERIFY(targets() != first);
    // The browser's own count, to show that the old page was closed there too and not just
    // forgotten here.
    QCOMPARE(pageTargets(m_browser), 1);
}

// The class with Q_OBJECT is declared in this source and not in a header, so the .moc file has to
// be included after it.
TESSAVO_GUI_TEST_MAIN(TestInternetExplorer)
#include "tst_internetexplorer.moc"
