// A loaded page settles before its scan: pictures its own scripts add after
// the load event are listed, in the settled document's order, and a page
// that never goes quiet is still scanned, in a real browser against a
// loopback server.

#include "guitestmain.h"
#include "httpserver.h"
#include "imagepaths.h"
#include "pagesettle.h"
#include "tinternetexplorer.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int LoadTimeout = 20000;

// A script's answer, a moment late, as a busy server gives it.
HttpServer::Response late(const QByteArray &contentType, const QByteArray &body, int delayMs)
{
    HttpServer::Response response = HttpServer::content(contentType, body);
    response.delayMs = delayMs;
    return response;
}

// A page's script that appends an image element for each address it is given.
constexpr char AddImages[] = R"(
<script>
function addImages(sources, before) {
    for (const src of sources) {
        const img = document.createElement('img');
        img.src = src;
        document.body.insertBefore(img, before || null);
    }
}
</script>)";

QByteArray page(const QByteArray &body)
{
    return "<!doctype html><html><body>" + QByteArray(AddImages) + body + "</body></html>";
}

using Routes = QList<QPair<QByteArray, HttpServer::Response>>;

} // namespace

Q_DECLARE_METATYPE(Routes)

class TestPageSettle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void picturesAddedAfterTheLoadAreListed_data();
    void picturesAddedAfterTheLoadAreListed();
    void pageWithNothingPendingIsScannedAtOnce();
    void pageThatNeverStopsIsScannedWithinTheBound_data();
    void pageThatNeverStopsIsScannedWithinTheBound();
    void pictureAddedLongAfterTheBoundIsNotWaitedFor();
    void timersThatChangeNothingAreNotWaitedFor();
    void pageSettlesWhileAPageOfItsSiteIsPrepared();

private:
    const HtmlDocument *scan(const QString &path);
    QStringList paths(const HtmlDocument &document) const;
    // What the settles of this test waited on, each settle's list joined.
    QStringList waitedOn() const;

    HttpServer *m_server = nullptr;
    TInternetExplorer *m_browser = nullptr;
};

void TestPageSettle::init()
{
    m_server = new HttpServer(this);
    QVERIFY(m_server->listen());
    m_browser = new TInternetExplorer(this);
}

void TestPageSettle::cleanup()
{
    delete m_browser;
    delete m_server;
}

const HtmlDocument *TestPageSettle::scan(const QString &path)
{
    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    if (!m_browser->Navigate(m_server->url(path).toString()) || !completed.wait(LoadTimeout))
        return nullptr;
    return m_browser->Document();
}

QStringList TestPageSettle::paths(const HtmlDocument &document) const
{
    return imagePaths(document, m_server->url(QString()));
}

QStringList TestPageSettle::waitedOn() const
{
    QStringList waited;
    for (const PageSettle *settle : m_browser->findChildren<PageSettle *>()) {
        if (!settle->waitedOn().isEmpty())
            waited.append(settle->waitedOn().join(u','));
    }
    return waited;
}

void TestPageSettle::picturesAddedAfterTheLoadAreListed_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<Routes>("routes");
    QTest::addColumn<QStringList>("expected");   // image sources, the server's address taken off

    QTest::newRow("from a fetched list")
            << page(R"(<img src="/static.jpg"><script>
fetch('/list.json').then(r => r.json()).then(list => addImages(list));
</script>)")
            << Routes{ { "/list.json", late("application/json", R"(["/a.jpg", "/b.jpg"])", 300) } }
            << QStringList{ u"/static.jpg"_s, u"/a.jpg"_s, u"/b.jpg"_s };
    // Each answer names the next address to ask, the last the pictures.
    QTest::newRow("by an XHR whose answer starts more requests")
            << page(R"(<script>
function ask(url) {
    const xhr = new XMLHttpRequest();
    xhr.onload = () => {
        const answer = JSON.parse(xhr.responseText);
        if (answer.next)
            ask(answer.next);
        else
            fetch('/last.json').then(r => r.json()).then(list => addImages(list));
    };
    xhr.open('GET', url);
    xhr.send();
}
window.addEventListener('load', () => ask('/step1.json'));
</script>)")
            << Routes{ { "/step1.json", late("application/json", R"({"next": "/step2.json"})", 150) },
                       { "/step2.json", late("application/json", R"({"next": "/step3.json"})", 150) },
                       { "/step3.json", late("application/json", R"({})", 150) },
                       { "/last.json", late("application/json", R"(["/chained.jpg"])", 150) } }
            << QStringList{ u"/chained.jpg"_s };
    QTest::newRow("by a timer within the settle time")
            << page(R"(<img src="/static.jpg"><script>
window.addEventListener('load', () => setTimeout(() => addImages(['/timed.jpg']), 1500));
</script>)")
            << Routes{} << QStringList{ u"/static.jpg"_s, u"/timed.jpg"_s };
    // Timers that lead to timers: waited for while what they do may still
    // bring a picture.
    QTest::newRow("by the second of two staged timers")
            << page(R"(<script>
window.addEventListener('load', () => setTimeout(() => setTimeout(() => addImages(['/staged.jpg']), 400), 400));
</script>)")
            << Routes{} << QStringList{ u"/staged.jpg"_s };
    QTest::newRow("by a chain of timers that adds one each round")
            << page(R"(<script>
window.addEventListener('load', () => {
    let round = 0;
    (function next() {
        addImages(['/round' + ++round + '.jpg']);
        if (round < 5)
            setTimeout(next, 200);
    })();
});
</script>)")
            << Routes{}
            << QStringList{ u"/round1.jpg"_s, u"/round2.jpg"_s, u"/round3.jpg"_s, u"/round4.jpg"_s, u"/round5.jpg"_s };
    QTest::newRow("by a timer that polls until a fetched list has come")
            << page(R"(<script>
let list = null;
fetch('/list.json').then(r => r.json()).then(answer => { list = answer; });
window.addEventListener('load', () => (function poll() {
    if (list)
        addImages(list);
    else
        setTimeout(poll, 100);
})());
</script>)")
            << Routes{ { "/list.json", late("application/json", R"(["/polled.jpg"])", 700) } }
            << QStringList{ u"/polled.jpg"_s };
    // A renderer that builds over a few frames, as an animation does.
    QTest::newRow("by an animation frame a moment after the load")
            << page(R"(<script>
window.addEventListener('load', () => {
    let frames = 0;
    (function frame() {
        if (++frames < 20)
            requestAnimationFrame(frame);
        else
            addImages(['/drawn.jpg']);
    })();
});
</script>)")
            << Routes{} << QStringList{ u"/drawn.jpg"_s };
    // A module chunk imported at load, which imports one more before it renders.
    QTest::newRow("by a module imported at load")
            << page(R"(<script>
window.addEventListener('load', () => import('/grid.js').then(grid => grid.render()));
</script>)")
            << Routes{ { "/grid.js", late("text/javascript", R"(
import { pictures } from '/pictures.js';
export function render() { addImages(pictures); }
)", 200) },
                       { "/pictures.js", late("text/javascript", R"(export const pictures = ['/g1.jpg', '/g2.jpg'];)", 200) } }
            << QStringList{ u"/g1.jpg"_s, u"/g2.jpg"_s };
    // A feed that asks for more once its end is seen: the reveal shows it,
    // and what it asks for then is waited for too.
    QTest::newRow("from a list the reveal asks for")
            << page(R"(<div style="height: 3000px"></div><div id="end">end</div><script>
new IntersectionObserver((entries, observer) => {
    if (!entries.some(e => e.isIntersecting))
        return;
    observer.disconnect();
    fetch('/more.json').then(r => r.json()).then(list => addImages(list));
}).observe(document.getElementById('end'));
</script>)")
            << Routes{ { "/more.json", late("application/json", R"(["/more.jpg"])", 600) } }
            << QStringList{ u"/more.jpg"_s };
    // While it waits for an answer, a timer sends the page on: the page it
    // ends on settles, and is the one scanned.
    QTest::newRow("on the page a settling page moves on to")
            << page(R"(<img src="/first-page.jpg"><script>
fetch('/slow.json');
setTimeout(() => { location.href = '/next'; }, 300);
</script>)")
            << Routes{ { "/slow.json", late("application/json", "[]", 3000) },
                       { "/next", HttpServer::html(page(R"(<script>
fetch('/next.json').then(r => r.json()).then(list => addImages(list));
</script>)")) },
                       { "/next.json", late("application/json", R"(["/next.jpg"])", 300) } }
            << QStringList{ u"/next.jpg"_s };
    QTest::newRow("inserted before a static one")
            << page(R"(<img id="static" src="/static.jpg"><script>
fetch('/first.json').then(r => r.json()).then(list => addImages(list, document.getElementById('static')));
</script>)")
            << Routes{ { "/first.json", late("application/json", R"(["/first.jpg"])", 300) } }
            << QStringList{ u"/first.jpg"_s, u"/static.jpg"_s };
}

void TestPageSettle::picturesAddedAfterTheLoadAreListed()
{
    QFETCH(QByteArray, markup);
    QFETCH(Routes, routes);
    QFETCH(QStringList, expected);
    m_server->route("/", HttpServer::html(markup));
    for (const auto &[target, response] : routes)
        m_server->route(target, response);

    const HtmlDocument *document = scan(u"/"_s);
    QVERIFY(document);
    QCOMPARE(paths(*document), expected);
}

void TestPageSettle::pageWithNothingPendingIsScannedAtOnce()
{
    // Its scripts and style sheet came before its load; a timer it sets
    // for later than the settle looks falls due after the scan. What its
    // markup preloads for no script of it is still coming, and runs nothing.
    m_server->route("/", HttpServer::html(page(R"(<link rel="stylesheet" href="/style.css">
<link rel="preload" as="script" href="/unused.js">
<script src="/script.js"></script><img src="/static.jpg">
<script>window.addEventListener('load', () => setTimeout(() => addImages(['/later.jpg']), 4000));</script>)")));
    m_server->route("/style.css", late("text/css", "img { width: 10px }", 100));
    m_server->route("/script.js", late("text/javascript", "var ready = true;", 100));
    m_server->route("/unused.js", late("text/javascript", "addImages(['/unused.jpg']);", 3000));

    const HtmlDocument *document = scan(u"/"_s);
    QVERIFY(document);
    QCOMPARE(paths(*document), QStringList(u"/static.jpg"_s));
    // Nothing held it: no fixed wait after the load.
    QCOMPARE(waitedOn(), QStringList());
}

void TestPageSettle::pageThatNeverStopsIsScannedWithinTheBound_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<bool>("quietBeforeTheBound");

    // Beacons are no work a picture can come from: the page is scanned once
    // its pictures are in, without waiting for the beacons to stop.
    QTest::newRow("beacons that never stop")
            << page(R"(<script>
setInterval(() => navigator.sendBeacon('/beacon', 'still here'), 100);
window.addEventListener('load', () => setTimeout(() => addImages(['/a.jpg', '/b.jpg']), 300));
</script>)")
            << true;
    QTest::newRow("polling that never stops")
            << page(R"(<script>
(function poll() { fetch('/poll').then(() => setTimeout(poll, 50)); })();
window.addEventListener('load', () => setTimeout(() => addImages(['/a.jpg', '/b.jpg']), 300));
</script>)")
            << false;
}

void TestPageSettle::pageThatNeverStopsIsScannedWithinTheBound()
{
    QFETCH(QByteArray, markup);
    QFETCH(bool, quietBeforeTheBound);
    m_server->route("/", HttpServer::html(markup));
    m_server->route("/poll", late("application/json", "{}", 20));

    const HtmlDocument *document = scan(u"/"_s);
    QVERIFY(document);
    QCOMPARE(paths(*document), QStringList({ u"/a.jpg"_s, u"/b.jpg"_s }));
    const QStringList waited = waitedOn();
    QCOMPARE(waited.size(), 1);
    QCOMPARE(waited.constFirst().split(u',').contains(u"requests"_s), !quietBeforeTheBound);
    QVERIFY(!m_server->requestTargets().contains("/beacon"));
}

void TestPageSettle::pictureAddedLongAfterTheBoundIsNotWaitedFor()
{
    // A feed that adds one picture soon and the next long after: the scan
    // takes what it has by then, and the run goes on.
    m_server->route("/", HttpServer::html(page(R"(<script>
window.addEventListener('load', () => {
    setTimeout(() => addImages(['/soon.jpg']), 300);
    setTimeout(() => addImages(['/long-after.jpg']), 12000);
});
</script>)")));

    const HtmlDocument *document = scan(u"/"_s);
    QVERIFY(document);
    QCOMPARE(paths(*document), QStringList(u"/soon.jpg"_s));
    QVERIFY(document->loadFailure.isEmpty());
}

void TestPageSettle::timersThatChangeNothingAreNotWaitedFor()
{
    // A fade-in: an interval whose every tick sets a timer that only shows
    // some text. Its start is waited for; once two rounds have changed no
    // picture and no request, the rest is not, so what its last tick adds,
    // well within the time timers are waited for, comes after the scan.
    m_server->route("/", HttpServer::html(page(R"(<img src="/static.jpg"><p id="text">text</p><script>
window.addEventListener('load', () => {
    const text = document.getElementById('text');
    let ticks = 0;
    const interval = setInterval(() => {
        if (++ticks < 6) {
            setTimeout(() => text.classList.toggle('shown'), 300);
        } else {
            clearInterval(interval);
            addImages(['/after-the-fade.jpg']);
        }
    }, 200);
});
</script>)")));

    const HtmlDocument *document = scan(u"/"_s);
    QVERIFY(document);
    QCOMPARE(paths(*document), QStringList(u"/static.jpg"_s));
    const QStringList waited = waitedOn();
    QCOMPARE(waited.size(), 1);
    QVERIFY(waited.constFirst().split(u',').contains(u"timers"_s));
}

void TestPageSettle::pageSettlesWhileAPageOfItsSiteIsPrepared()
{
    // Two pages of one site build their lists from the same kind of
    // request; the one prepared beside the other waits longer for its own.
    const auto feedPage = [](const QByteArray &feed) {
        return page("<script>fetch('" + feed + "').then(r => r.json()).then(list => addImages(list));</script>");
    };
    m_server->route("/a", HttpServer::html(feedPage("/feed.json?page=a")));
    m_server->route("/b", HttpServer::html(feedPage("/feed.json?page=b")));
    m_server->route("/feed.json?page=a", late("application/json", R"(["/a1.jpg", "/a2.jpg"])", 300));
    m_server->route("/feed.json?page=b", late("application/json", R"(["/b1.jpg"])", 1200));

    QSignalSpy completed(m_browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(m_browser->Navigate(m_server->url(u"/a"_s).toString()));
    m_browser->Prepare({ m_server->url(u"/b"_s).toString() });
    QVERIFY(completed.wait(LoadTimeout));
    QCOMPARE(paths(*m_browser->Document()), QStringList({ u"/a1.jpg"_s, u"/a2.jpg"_s }));

    QVERIFY(m_browser->Navigate(m_server->url(u"/b"_s).toString()));
    QVERIFY(completed.wait(LoadTimeout));
    QCOMPARE(completed.count(), 2);
    QCOMPARE(paths(*m_browser->Document()), QStringList(u"/b1.jpg"_s));
    QCOMPARE(m_server->requestTargets().count("/b"), 1);   // the prepared page was the one scanned
}

TESSAVO_GUI_TEST_MAIN(TestPageSettle)
#include "tst_pagesettle.moc"
