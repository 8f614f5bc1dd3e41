#include "devtools/browserprocess.h"
#include "devtools/devtoolsconnection.h"
#include "guitestmain.h"
#include "httpserver.h"
#include "processes.h"
#include "tinternetexplorer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

// In milliseconds, and an upper bound only: the waits that take it return as soon as their
// condition holds.
constexpr int LoadTimeout = 20000;

// The browser's side of a DevTools pipe, for tests of the connection alone:
// it reads each command and answers those that answer() picks.
class StandInBrowser : public QObject
{
public:
    // Takes the peer's end of a socket pair; the connection gets the other.
    StandInBrowser()
    {
        // The first descriptor is for the connection under test, the second stays here.
        int pair[2];
        // Close-on-exec keeps both ends out of any process started meanwhile; an inherited copy
        // would hold the socket open after its owner closed it.
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
        m_connectionFd = pair[0];
        QVERIFY(m_socket.setSocketDescriptor(pair[1]));
        connect(&m_socket, &QLocalSocket::readyRead, this, [this] {
            m_incoming += m_socket.readAll();
            // A stream socket keeps no message boundaries, so a read may bring half a command or
            // several. Each one ends in a NUL: from "{a}\0{b" the loop handles "{a}", removes it
            // with its NUL, and leaves "{b" until more arrives.
            for (qsizetype end; (end = m_incoming.indexOf('\0')) >= 0; m_incoming.remove(0, end + 1)) {
                const QJsonObject command = QJsonDocument::fromJson(m_incoming.left(end)).object();
                received.append(command.value("method"_L1).toString());
                // An unset answer() counts as refusing, so by default each command is recorded and
                // none is answered.
                if (answer && answer(command.value("method"_L1).toString()))
                    reply(command.value("id"_L1).toInteger());
            }
        });
    }

    int connectionFd() const { return m_connectionFd; }
    // An empty result is enough: the id ties the reply to its command, and the NUL ends the
    // message as it does in the other direction.
    void reply(qint64 id)
    {
        m_socket.write(QJsonDocument(QJsonObject{ { u"id"_s, id }, { u"result"_s, QJsonObject() } })
                               .toJson(QJsonDocument::Compact)
                       + '\0');
    }

    // Given the method's name, says whether to reply. Set it before the event loop runs, since
    // commands are read only from there.
    std::function<bool(const QString &method)> answer;
    // Method names in order of arrival, answered or not.
    QStringList received;

private:
    QLocalSocket m_socket;
    QByteArray m_incoming;
    // Stays -1 where no socket pair could be made.
    int m_connectionFd = -1;
};

} // namespace

class TestBrowserFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closeFailsWhatWaitsThenTellsOfItFromTheEventLoop();
    void silentBrowserIsTakenForStopped_data();
    void silentBrowserIsTakenForStopped();
    void stoppedBrowserIsEnded();
    void closedTargetsLeaveNothingWaiting();
    void browserEndedSoonAfterStartLoadsThePreparedPageInANewOne_data();
    void browserEndedSoonAfterStartLoadsThePreparedPageInANewOne();
    void runsWorkersEndWithIt();
    void runsStorageEndsWithIt();
};

// Checks both the order in which a closing is told and that close() itself calls nobody back.
void TestBrowserFaults::closeFailsWhatWaitsThenTellsOfItFromTheEventLoop()
{
    StandInBrowser browser;
    DevToolsConnection connection(browser.connectionFd());
    QStringList heard;
    QObject context;
    for (const QString &name : { u"first"_s, u"second"_s }) {
        connection.send(u"Page.navigate"_s, {}, u"S1"_s, &context, [&heard, name](const DevToolsReply &reply) {
            heard.append(name + u": "_s + reply.error);
        });
    }
    // Tied to context, which is destroyed before the list it writes to, so the slot cannot run on
    // a list that is gone.
    connect(&connection, &DevToolsConnection::closed, &context, [&heard](const QString &why) {
        heard.append(u"closed: "_s + why);
    });
    QCOMPARE(connection.waitingCount(), 2);

    // Nothing is told inside close(): whoever hears of it may delete what
    // called it.
    connection.close(u"gone"_s);
    // The state changes at once and only the telling is put off. These three checks must stay
    // ahead of anything that runs the event loop, or the list would no longer be empty.
    QVERIFY(!connection.isOpen());
    QCOMPARE(connection.waitingCount(), 0);
    QCOMPARE(heard, QStringList());
    // Those who wait first, in the order sent; then the end.
    QTRY_COMPARE(heard, QStringList({ u"first: gone"_s, u"second: gone"_s, u"closed: gone"_s }));
    // A command sent later fails too, as they did.
    connection.send(u"Page.navigate"_s, {}, u"S1"_s, &context, [&heard](const DevToolsReply &reply) {
        heard.append(u"late: "_s + reply.error);
    });
    // Still the three from before: even on a closed connection, send() does not call back before
    // it returns.
    QCOMPARE(heard.size(), 3);
    QTRY_COMPARE(heard.constLast(), u"late: gone"_s);
}

void TestBrowserFaults::silentBrowserIsTakenForStopped_data()
{
    QTest::addColumn<bool>("answersHeartbeats");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QString>("failure");   // of the command waiting
    // Here no deadline of the test's own is set, so the waiting command fails through the closing
    // and carries the closing's reason.
    QTest::newRow("answers nothing") << false << false << u"the browser stopped answering"_s;
    // A page's command may wait long, the browser itself still answering;
    // it fails only at its own deadline.
    QTest::newRow("answers only its version") << true << true << u"no answer within 2 s"_s;
}

void TestBrowserFaults::silentBrowserIsTakenForStopped()
{
    QFETCH(bool, answersHeartbeats);
    QFETCH(bool, staysOpen);
    QFETCH(QString, failure);
    StandInBrowser browser;
    // The command under test, Runtime.evaluate, goes unanswered in both rows; they differ only in
    // whether the heartbeat gets its reply.
    browser.answer = [answersHeartbeats](const QString &method) {
        return answersHeartbeats && method == "Browser.getVersion"_L1;
    };
    DevToolsConnection connection(browser.connectionFd());
    // Set before the command is sent, and short enough to run out within the wait below. Its 2000
    // ms are the "2 s" in the expected failure.
    if (staysOpen)
        connection.setCommandDeadline(2000);
    QSignalSpy closed(&connection, &DevToolsConnection::closed);
    QObject context;
    std::optional<QString> answer;
    connection.send(u"Runtime.evaluate"_s, {}, u"S1"_s, &context, [&answer](const DevToolsReply &reply) {
        answer = reply.error;
    });

    const bool ended = closed.wait(DevToolsConnection::SilenceLimitMs + 2000);
    QCOMPARE(ended, !staysOpen);
    // The test never sends this command itself, so its arrival shows that the connection asks on
    // its own.
    QVERIFY(browser.received.contains(u"Browser.getVersion"_s));
    // A command that was never told anything leaves the optional empty, and that fails the
    // comparison as a wrong text would.
    QCOMPARE(answer, failure);
    if (staysOpen) {
        QVERIFY(connection.isOpen());
        return;
    }
    QCOMPARE(closed.constFirst().constFirst().toString(), u"the browser stopped answering"_s);
}

// A stopped process keeps its pipe open and does not exit, so neither of those can give it away;
// only its silence does.
void TestBrowserFaults::stoppedBrowserIsEnded()
{
    BrowserProcess browser;
    QSignalSpy ended(&browser, &BrowserProcess::ended);
    QString error;
    // Started once it has answered.
    QVERIFY2(browser.start({}, &error), qPrintable(error));
    QVERIFY(browser.identity());
    // Kept now, because the process is looked up by it after the browser has ended.
    const qint64 pid = browser.processId();

    ::kill(pid_t(pid), SIGSTOP);
    QObject context;
    // The reply does not matter; this leaves a command waiting on a process that can no longer
    // answer.
    browser.connection()->send(u"Target.getTargets"_s, {}, {}, &context, [](const DevToolsReply &) {});
    QVERIFY(ended.wait(DevToolsConnection::SilenceLimitMs + 5000));
    QCOMPARE(ended.constFirst().constFirst().toString(), u"the browser stopped answering"_s);
    QVERIFY(!browser.isRunning());
    // Ended, not left stopped.
    QTRY_COMPARE_WITH_TIMEOUT(stillRunning({ pid }), QList<qint64>(), LoadTimeout);
}

// Closing a page must fail the commands sent to it, or each would stay counted as waiting for as
// long as the browser runs.
void TestBrowserFaults::closedTargetsLeaveNothingWaiting()
{
    BrowserProcess browser;
    QString error;
    QVERIFY2(browser.start({}, &error), qPrintable(error));
    DevToolsConnection *connection = browser.connection();
    QObject context;

    // Pages each with a command that never comes back on its own (a promise
    // that never settles), then closed.
    constexpr int Pages = 20;
    QStringList targets;
    QList<DevToolsSession *> sessions;
    for (int i = 0; i < Pages; ++i) {
        // All are asked for without waiting in between, so the ids are gathered as replies come
        // and the count tells when the last is in.
        connection->send(u"Target.createTarget"_s, { { u"url"_s, u"about:blank"_s } }, {}, &context,
                         [&targets](const DevToolsReply &reply) {
            targets.append(reply.result.value("targetId"_L1).toString());
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(targets.size(), Pages, LoadTimeout);
    for (const QString &target : std::as_const(targets)) {
        // With flatten, the commands of each attached page travel over this same connection, told
        // apart by their session id.
        connection->send(u"Target.attachToTarget"_s, { { u"targetId"_s, target }, { u"flatten"_s, true } }, {},
                         &context, [&](const DevToolsReply &reply) {
            sessions.append(connection->session(reply.result.value("sessionId"_L1).toString(), &context));
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(sessions.size(), Pages, LoadTimeout);
    QStringList failures;
    for (DevToolsSession *session : std::as_const(sessions)) {
        // awaitPromise makes the browser hold its reply until the promise settles, which this one
        // never does.
        session->send(u"Runtime.evaluate"_s, { { u"expression"_s, u"new Promise(() => {})"_s }, { u"awaitPromise"_s, true } },
                      &context, [&failures](const DevToolsReply &reply) { failures.append(reply.error); });
    }
    for (const QString &target : std::as_const(targets))
        connection->send(u"Target.closeTarget"_s, { { u"targetId"_s, target } });

    // Each fails once, with the browser still there; nothing is held.
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), Pages, LoadTimeout);
    // An empty error would mean that a command had succeeded; each must have failed.
    QVERIFY(!failures.contains(QString()));
    QTRY_COMPARE_WITH_TIMEOUT(connection->waitingCount(), 0, LoadTimeout);
    // Shows that the failures came from the pages closing and not from the browser's end.
    QVERIFY(browser.isRunning());
    // What is sent on one of them later fails at once.
    std::optional<QString> late;
    // The session object is still used here after its page has closed.
    sessions.constFirst()->send(u"Runtime.evaluate"_s, { { u"expression"_s, u"1"_s } }, &context,
                                [&late](const DevToolsReply &reply) { late = reply.error; });
    QTRY_VERIFY(late.has_value());
    QVERIFY(!late->isEmpty());
    QCOMPARE(connection->waitingCount(), 0);
}

void TestBrowserFaults::browserEndedSoonAfterStartLoadsThePreparedPageInANewOne_data()
{
    QTest::addColumn<bool>("pipeFirst");
    QTest::newRow("killed") << false;
    // Its pipe's end read before the process's: the connection closes first.
    QTest::newRow("its pipe closed first") << true;
}

void TestBrowserFaults::browserEndedSoonAfterStartLoadsThePreparedPageInANewOne()
{
    QFETCH(bool, pipeFirst);
    HttpServer server;
    QVERIFY(server.listen());
    // Each page names an image after its own path, so "/slow2" gives "/slow2.jpg", by which the
    // prepared document is known below.
    for (const QByteArray path : { "/slow1", "/slow2" }) {
        HttpServer::Response page = HttpServer::html("<img src=\"" + path + ".jpg\">");
        page.delayMs = 1500;
        server.route(path, page);
    }
    TInternetExplorer browser;
    QSignalSpy completed(&browser, &TInternetExplorer::DocumentComplete);
    QSignalSpy prepared(&browser, &TInternetExplorer::PreparedComplete);
    QVERIFY(browser.Navigate(server.url(u"/slow1"_s).toString()));
    browser.Prepare({ server.url(u"/slow2"_s).toString() });
    const qint64 first = browser.browserProcess()->processId();
    // Each page is held back for 1500 ms after its request, so neither can have been delivered
    // when the browser ends at 500 ms.
    QTest::qWait(500);
    if (pipeFirst)
        browser.browserProcess()->connection()->close(u"the browser ended"_s);
    else
        ::kill(pid_t(first), SIGKILL);

    // The page under way may be lost with it; the one prepared is loaded
    // again at once, in a new browser, with no Navigate() asking for it.
    QVERIFY(completed.wait(LoadTimeout));
    QVERIFY(prepared.wait(LoadTimeout));
    QVERIFY(browser.isAttached());
    // A different process id proves that a new browser was started.
    QVERIFY(browser.browserProcess()->processId() != first);
    const QList<const HtmlDocument *> documents = browser.PreparedDocuments();
    QCOMPARE(documents.size(), 1);
    QCOMPARE(documents.constFirst()->images, QStringList(server.url(u"/slow2.jpg"_s).toString()));
    QVERIFY2(documents.constFirst()->loadFailure.isEmpty(), qPrintable(documents.constFirst()->loadFailure));
}

void TestBrowserFaults::runsWorkersEndWithIt()
{
    HttpServer server;
    QVERIFY(server.listen());
    // The page does no more than register the worker; the requests for /beat come from the worker,
    // about five a second.
    server.route("/worker", HttpServer::html(R"(<script>navigator.serviceWorker.register('/beat.js');</script>)"));
    server.route("/beat.js", HttpServer::content("text/javascript", R"(
self.addEventListener('install', function () { self.skipWaiting(); });
setInterval(function () { fetch('/beat'); }, 200);)"));
    server.route("/beat", HttpServer::content("text/plain", "beat"));
    TInternetExplorer browser;
    QSignalSpy completed(&browser, &TInternetExplorer::DocumentComplete);
    QVERIFY(browser.Navigate(server.url(u"/worker"_s).toString()));
    QVERIFY(completed.wait(LoadTimeout));
    // Without a first beat seen, the equal counts below would also hold for a worker that never
    // ran.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestTargets().contains("/beat"), LoadTimeout);

    // The run's end ends the worker its page started.
    browser.Unload();
    // Gives requests already under way time to arrive, so that they are not taken for new beats.
    QTest::qWait(500);
    const qsizetype beats = server.requestTargets().count("/beat");
    // A worker still alive would send about seven more in this time.
    QTest::qWait(1500);
    QCOMPARE(server.requestTargets().count("/beat"), beats);
}

void TestBrowserFaults::runsStorageEndsWithIt()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.route("/write", HttpServer::html(R"(<script>
localStorage.setItem('kept', 'yes');
indexedDB.open('kept').onsuccess = function () { document.title = 'stored'; };
</script>)"));
    // What it finds becomes its image addresses; a slow script holds its
    // load until the database has said.
    server.route("/read", HttpServer::html(R"(<body><script>
function show(what) { var i = document.createElement('img'); i.src = '/' + what; document.body.appendChild(i); }
show('local-' + localStorage.getItem('kept'));
indexedDB.databases().then(function (all) { show('databases-' + all.length); });
var s = document.createElement('script'); s.src = '/slow.js'; document.head.appendChild(s);
</script>)"));
    HttpServer::Response slow = HttpServer::content("text/javascript", "");
    slow.delayMs = 300;
    server.route("/slow.js", slow);

    TInternetExplorer browser;
    QSignalSpy completed(&browser, &TInternetExplorer::DocumentComplete);
    // Returns the image addresses of the loaded page. A failed load gives "no scan" in their
    // place, so it cannot pass for a page that had no images.
    const auto scan = [&](const QString &path) -> QStringList {
        completed.clear();
        if (!browser.Navigate(server.url(path).toString()) || !completed.wait(LoadTimeout) || !browser.Document())
            return { u"no scan"_s };
        return browser.Document()->images;
    };
    // Within a run, the page's storage holds.
    scan(u"/write"_s);
    // The database is opened asynchronously and may not be there yet when the page counts as
    // loaded.
    QTest::qWait(300);
    QCOMPARE(scan(u"/read"_s), QStringList({ server.url(u"/local-yes"_s).toString(),
                                             server.url(u"/databases-1"_s).toString() }));
    // The next run finds nothing of it.
    browser.Unload();
    // The server, and with it the page's origin, is the same as before, so only Unload() can
    // account for the loss. A missing item reads as null, hence "local-null".
    QCOMPARE(scan(u"/read"_s), QStringList({ server.url(u"/local-null"_s).toString(),
                                             server.url(u"/databases-0"_s).toString() }));
}

TESSAVO_GUI_TEST_MAIN(TestBrowserFaults)
#include "tst_browserfaults.moc"
