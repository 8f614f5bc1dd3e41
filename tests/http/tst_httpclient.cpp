#include "curlmultidriver.h"
#include "httpclient.h"
#include "httpserver.h"
#include "proxyenvironment.h"
#include "proxysettings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

using Response = HttpServer::Response;
using Framing = HttpServer::Response::Framing;
using Variables = QList<QPair<QByteArray, QByteArray>>;

Q_DECLARE_METATYPE(HttpServer::Response)
Q_DECLARE_METATYPE(HttpResult::Failure)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(Variables)

namespace {

constexpr int WaitMs = 10000;

// A driver and a client, created in the window's order.
struct Session
{
    CurlMultiDriver driver;
    HttpClient client { &driver };
};

// Runs one GET to completion; also checks that finished() came exactly once
// and that the reply went away by itself.
std::optional<HttpResult> fetch(HttpClient &client, const QString &url,
                                HttpClient::BodySink sink = {})
{
    QPointer<HttpReply> reply = client.get(url, std::move(sink));
    if (!reply)
        return std::nullopt;
    QSignalSpy spy(reply.data(), &HttpReply::finished);
    if (!QTest::qWaitFor([&] { return reply.isNull(); }, WaitMs) || spy.count() != 1)
        return std::nullopt;
    return spy.at(0).at(0).value<HttpResult>();
}

std::optional<HttpResult> fetch(HttpClient &client, const QUrl &url)
{
    return fetch(client, url.toString());
}

// Header lines of a raw request head, after the request line.
QList<QPair<QByteArray, QByteArray>> headerFields(const QByteArray &head)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        fields.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }
    return fields;
}

QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const auto &field : headerFields(head)) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return {};
}

QStringList headerNames(const QByteArray &head)
{
    QStringList names;
    for (const auto &field : headerFields(head))
        names.append(QString::fromLatin1(field.first));
    names.sort();
    return names;
}

QByteArray binaryBody(int size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 251) & 0xff);
    return body;
}

// A response whose header section holds one line of exactly `length`
// characters, line end excluded.
Response withHeaderLine(int length)
{
    Response response = HttpServer::html("<p>long</p>");
    const QByteArray name = "X-Long";
    response.headers.append({ name, QByteArray(length - name.size() - 2, 'a') });
    return response;
}

quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendsTheDesignedRequest_data();
    void sendsTheDesignedRequest();
    void sendsCookiesBack_data();
    void sendsCookiesBack();
    void sharesCookiesAcrossConnections();
    void reusesTheKeptConnection();
    void reconnectsAfterServerClose();
    void keepsAConnectionPerHost_data();
    void keepsAConnectionPerHost();
    void results_data();
    void results();
    void bodyGoesToTheSink_data();
    void bodyGoesToTheSink();
    void failsWithoutAnAnswer_data();
    void failsWithoutAnAnswer();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();
    void failsOnUntrustedCertificate();
    void downloadsFromTrustedCertificate();
    void abortEmitsNothing_data();
    void abortEmitsNothing();
    void destructionDuringTransfer_data();
    void destructionDuringTransfer();
    void chainsRequestsFromFinished();
    void runsTransfersSideBySide();
    void keepsEventLoopRunning();
    void transferWithoutABytePerStallLimitFails_data();
    void transferWithoutABytePerStallLimitFails();
    void answerThatWouldNotEndFails_data();
    void answerThatWouldNotEndFails();
    void readsRetryAfter_data();
    void readsRetryAfter();
    void sendsAsABrowserOnlyWhenAsked_data();
    void sendsAsABrowserOnlyWhenAsked();
    void picturesTakeTheProxyPagesTake_data();
    void picturesTakeTheProxyPagesTake();
    void readsProxiesAsTheBrowserDoes_data();
    void readsProxiesAsTheBrowserDoes();
    void tellsTheBrowserTheSameProxies_data();
    void tellsTheBrowserTheSameProxies();
};

void TestHttpClient::sendsTheDesignedRequest_data()
{
    QTest::addColumn<QString>("userInfo");
    QTest::newRow("plain address") << QString();
    QTest::newRow("credentials in the address") << QStringLiteral("user:secret@");
}

void TestHttpClient::sendsTheDesignedRequest()
{
    QFETCH(QString, userInfo);
    HttpServer server;
    QVERIFY(server.listen());
    server.route("/path?q=1", HttpServer::html("<p>ok</p>"));

    Session session;
    const QString url = QLatin1String("http://") + userInfo + QLatin1String("127.0.0.1:")
            + QString::number(server.port()) + QLatin1String("/path?q=1");
    const auto result = fetch(session.client, url);
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorString));

    QCOMPARE(server.requests().size(), 1);
    const QByteArray head = server.requests().first();
    QCOMPARE(head.left(head.indexOf("\r\n")), QByteArray("GET /path?q=1 HTTP/1.1"));
    QCOMPARE(headerNames(head), QStringList({ "Accept", "Content-Type", "Host", "User-Agent" }));
    QCOMPARE(headerValue(head, "Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    QCOMPARE(headerValue(head, "Content-Type"), QByteArray("text/html"));
    QCOMPARE(headerValue(head, "Accept"), QByteArray("text/html, */*"));
    QCOMPARE(headerValue(head, "User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
}

void TestHttpClient::sendsCookiesBack_data()
{
    QTest::addColumn<bool>("onInterim");
    QTest::newRow("final response") << false;
    QTest::newRow("100 interim response") << true;
}

void TestHttpClient::sendsCookiesBack()
{
    QFETCH(bool, onInterim);
    HttpServer server;
    QVERIFY(server.listen());
    Response setter = HttpServer::html("<p>set</p>");
    const QPair<QByteArray, QByteArray> cookie { "Set-Cookie", "sid=abc123; Path=/" };
    if (onInterim) {
        setter.interim100 = true;
        setter.interimHeaders.append(cookie);
    } else {
        setter.headers.append(cookie);
    }
    server.route("/set", setter);
    server.route("/next", HttpServer::html("<p>next</p>"));

    Session session;
    QVERIFY(fetch(session.client, server.url("/set")));
    QVERIFY(fetch(session.client, server.url("/next")));
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(headerValue(server.requests().at(0), "Cookie"), QByteArray());
    QCOMPARE(headerValue(server.requests().at(1), "Cookie"), QByteArray("sid=abc123"));
    QCOMPARE(headerNames(server.requests().at(1)),
             QStringList({ "Accept", "Content-Type", "Cookie", "Host", "User-Agent" }));

    // The jar belongs to the client, not to the shared driver.
    HttpClient other(&session.driver);
    QVERIFY(fetch(other, server.url("/next")));
    QCOMPARE(headerValue(server.requests().at(2), "Cookie"), QByteArray());
}

void TestHttpClient::sharesCookiesAcrossConnections()
{
    HttpServer server;
    QVERIFY(server.listen());
    Response held = HttpServer::html("held");
    held.held = true;
    server.route("/held", held);
    Response setter = HttpServer::html("set");
    setter.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("sid=abc123; Path=/")));
    setter.closeAfter = true;
    server.route("/set", setter);
    server.route("/next", HttpServer::html("next"));

    // One transfer keeps its connection busy while another, on a second
    // connection, gets the cookie; the third request, on a third connection,
    // sends it.
    Session session;
    QPointer<HttpReply> waiting = session.client.get(server.url("/held").toString());
    QTRY_COMPARE_WITH_TIMEOUT(server.heldRequestCount(), 1, WaitMs);
    QVERIFY(fetch(session.client, server.url("/set")));
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 1, WaitMs);
    QVERIFY(fetch(session.client, server.url("/next")));
    QCOMPARE(server.connectionCount(), 3);
    QCOMPARE(server.requestTargets(), QList<QByteArray>({ "/held", "/set", "/next" }));
    QCOMPARE(headerValue(server.requests().at(2), "Cookie"), QByteArray("sid=abc123"));
    server.release("/held");
    QTRY_VERIFY_WITH_TIMEOUT(waiting.isNull(), WaitMs);
}

void TestHttpClient::reusesTheKeptConnection()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.route("/a", HttpServer::html("a"));
    server.route("/b", HttpServer::html("b"));

    Session session;
    QVERIFY(fetch(session.client, server.url("/a"))->ok);
    QVERIFY(fetch(session.client, server.url("/b"))->ok);
    QCOMPARE(server.requestTargets(), QList<QByteArray>({ "/a", "/b" }));
    QCOMPARE(server.connectionCount(), 1);
}

void TestHttpClient::reconnectsAfterServerClose()
{
    HttpServer server;
    QVERIFY(server.listen());
    Response closing = HttpServer::html("a");
    closing.closeAfter = true;
    server.route("/a", closing);
    server.route("/b", HttpServer::html("b"));

    Session session;
    QVERIFY(fetch(session.client, server.url("/a"))->ok);
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, WaitMs);
    const auto second = fetch(session.client, server.url("/b"));
    QVERIFY(second);
    QVERIFY2(second->ok, qPrintable(second->errorString));
    QCOMPARE(second->body, QByteArray("b"));
    QCOMPARE(server.connectionCount(), 2);
}

void TestHttpClient::keepsAConnectionPerHost_data()
{
    QTest::addColumn<int>("keptConnections");
    QTest::addColumn<int>("firstConnections");   // to the first server, over the three requests
    QTest::newRow("one kept: the second host's replaces the first's") << 1 << 2;
    QTest::newRow("one kept per host") << 16 << 1;
}

void TestHttpClient::keepsAConnectionPerHost()
{
    QFETCH(int, keptConnections);
    QFETCH(int, firstConnections);
    HttpServer first;
    HttpServer second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    first.route("/", HttpServer::html("first"));
    second.route("/", HttpServer::html("second"));

    Session session;
    session.driver.setKeptConnections(keptConnections);
    QCOMPARE(fetch(session.client, first.url("/"))->body, QByteArray("first"));
    QCOMPARE(fetch(session.client, second.url("/"))->body, QByteArray("second"));
    if (keptConnections == 1)
        QTRY_COMPARE_WITH_TIMEOUT(first.openConnectionCount(), 0, WaitMs);
    QCOMPARE(fetch(session.client, first.url("/"))->body, QByteArray("first"));
    QCOMPARE(first.connectionCount(), firstConnections);
    QCOMPARE(second.connectionCount(), 1);
}

void TestHttpClient::results_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("routed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::optional<QByteArray>>("body");   // nullopt: not checked

    const QByteArray picture = binaryBody(300 * 1024);
    const QByteArray text = binaryBody(2500);

    QTest::newRow("200 with body") << HttpServer::content("image/jpeg", picture) << true << true << 200
                                   << std::optional(picture);
    QTest::newRow("404 unrouted") << Response() << false << false << 404 << std::optional<QByteArray>();

    Response moved = HttpServer::html("<p>moved</p>");
    moved.status = 301;
    moved.reason = "Moved Permanently";
    moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    QTest::newRow("301 with Location") << moved << true << false << 301 << std::optional<QByteArray>();
    Response found = moved;
    found.status = 302;
    found.reason = "Found";
    QTest::newRow("302 with Location") << found << true << false << 302 << std::optional<QByteArray>();
    Response located = HttpServer::html("<p>here</p>");
    located.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    QTest::newRow("200 with Location") << located << true << false << 200 << std::optional<QByteArray>();

    Response noContent;
    noContent.status = 204;
    noContent.reason = "No Content";
    QTest::newRow("204") << noContent << true << true << 204 << std::optional(QByteArray());
    QTest::newRow("empty 200") << HttpServer::html({}) << true << true << 200 << std::optional(QByteArray());

    Response cut = HttpServer::content("image/jpeg", text);
    cut.cutBodyAfter = 1000;
    QTest::newRow("cut before Content-Length") << cut << true << false << 200 << std::optional(text.left(1000));
    Response reset = cut;
    reset.resetMidBody = true;
    QTest::newRow("reset mid body") << reset << true << false << 200 << std::optional<QByteArray>();

    Response chunked = HttpServer::content("image/jpeg", text);
    chunked.framing = Framing::Chunked;
    QTest::newRow("chunked") << chunked << true << true << 200 << std::optional(text);
    Response noLastChunk = chunked;
    noLastChunk.omitLastChunk = true;
    QTest::newRow("chunked without last chunk") << noLastChunk << true << false << 200 << std::optional(text);

    Response closeDelimited = HttpServer::content("image/jpeg", text);
    closeDelimited.framing = Framing::CloseDelimited;
    QTest::newRow("close-delimited") << closeDelimited << true << true << 200 << std::optional(text);

    Response interim = HttpServer::html("<p>after 100</p>");
    interim.interim100 = true;
    QTest::newRow("100 then 200") << interim << true << true << 200 << std::optional(QByteArray("<p>after 100</p>"));
    Response interimLocation = interim;
    interimLocation.interimHeaders.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    QTest::newRow("Location on the 100 only") << interimLocation << true << true << 200
                                              << std::optional(QByteArray("<p>after 100</p>"));

    QTest::newRow("header line at the limit") << withHeaderLine(HttpClient::MaxHeaderLineLength) << true << true
                                              << 200 << std::optional(QByteArray("<p>long</p>"));
    QTest::newRow("header line over the limit") << withHeaderLine(HttpClient::MaxHeaderLineLength + 1) << true
                                                << false << 200 << std::optional(QByteArray());

    Response garbage;
    garbage.raw = "garbage\r\n\r\n";
    garbage.closeAfter = true;
    QTest::newRow("status line missing") << garbage << true << false << 0 << std::optional(QByteArray());
    Response noCode;
    noCode.raw = "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok";
    noCode.closeAfter = true;
    QTest::newRow("status code missing") << noCode << true << false << 0 << std::optional<QByteArray>();

    Response silentClose;
    silentClose.neverAnswer = true;
    silentClose.closeAfter = true;
    QTest::newRow("closed before answering") << silentClose << true << false << 0 << std::optional(QByteArray());
}

void TestHttpClient::results()
{
    QFETCH(Response, response);
    QFETCH(bool, routed);
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(std::optional<QByteArray>, body);

    HttpServer server;
    QVERIFY(server.listen());
    if (routed)
        server.route("/target", response);

    Session session;
    const auto result = fetch(session.client, server.url("/target"));
    QVERIFY(result);
    QVERIFY2(result->ok == ok, qPrintable(result->errorString));
    QCOMPARE(result->statusCode, status);
    QCOMPARE(result->errorString.isEmpty(), ok);
    if (body)
        QCOMPARE(result->body, *body);
    if (status >= 400)
        QVERIFY2(result->errorString.contains(QString::number(status)), qPrintable(result->errorString));
    // Redirects are reported, never followed.
    QCOMPARE(server.requestTargets(), QList<QByteArray>({ "/target" }));
}

void TestHttpClient::bodyGoesToTheSink_data()
{
    QTest::addColumn<Response::Framing>("framing");
    QTest::addColumn<bool>("sinkRefuses");

    QTest::newRow("length") << Response::Framing::ContentLength << false;
    QTest::newRow("chunked") << Response::Framing::Chunked << false;
    QTest::newRow("refused by the sink") << Response::Framing::ContentLength << true;
}

void TestHttpClient::bodyGoesToTheSink()
{
    QFETCH(Response::Framing, framing);
    QFETCH(bool, sinkRefuses);

    HttpServer server;
    QVERIFY(server.listen());
    // Big enough to come in many pieces.
    Response response = HttpServer::content("image/jpeg", binaryBody(3 * 1024 * 1024));
    response.framing = framing;
    server.route("/target", response);

    Session session;
    QByteArray received;
    int pieces = 0;
    const auto result = fetch(session.client, server.url("/target").toString(), [&](QByteArrayView piece) {
        ++pieces;
        received += piece;
        return !sinkRefuses;
    });
    QVERIFY(result);
    QCOMPARE(result->body, QByteArray());
    QCOMPARE(result->statusCode, 200);
    if (sinkRefuses) {
        QVERIFY(!result->ok);
        QVERIFY(!result->errorString.isEmpty());
        QCOMPARE(pieces, 1);   // the transfer stopped there
    } else {
        QVERIFY2(result->ok, qPrintable(result->errorString));
        QCOMPARE(received, response.body);
        QVERIFY(pieces > 1);
    }
}

void TestHttpClient::failsWithoutAnAnswer_data()
{
    QTest::addColumn<QString>("url");   // %1: the port of a server that closes without an answer
    QTest::addColumn<HttpResult::Failure>("failure");
    QTest::newRow("nothing listening") << QStringLiteral("http://127.0.0.1:%1/").arg(unusedPort())
                                       << HttpResult::Failure::Unreachable;
    // Reserved never to resolve.
    QTest::newRow("a name not found") << QStringLiteral("http://pictures.invalid/") << HttpResult::Failure::NameNotFound;
    QTest::newRow("closed before answering") << QStringLiteral("http://127.0.0.1:%1/") << HttpResult::Failure::NoAnswer;
}

void TestHttpClient::failsWithoutAnAnswer()
{
    QFETCH(QString, url);
    QFETCH(HttpResult::Failure, failure);
    HttpServer server;
    QVERIFY(server.listen());
    Response silentClose;
    silentClose.neverAnswer = true;
    silentClose.closeAfter = true;
    server.route("/", silentClose);

    const ProxyEnvironment noProxy;
    Session session;
    const auto result = fetch(session.client, url.contains(QLatin1String("%1")) ? url.arg(server.port()) : url);
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->statusCode, 0);
    QCOMPARE(result->failure, failure);
    QVERIFY(!result->errorString.isEmpty());
}

void TestHttpClient::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("url");   // %1: the port of a listening server
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:%1/picture.jpg");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:%1/picture.jpg");
}

void TestHttpClient::refusesOtherSchemes()
{
    QFETCH(QString, url);
    HttpServer server;
    QVERIFY(server.listen());

    Session session;
    const auto result = fetch(session.client, url.contains(QLatin1String("%1")) ? url.arg(server.port()) : url);
    QVERIFY(result);
    QVERIFY(!result->ok);
    QVERIFY(result->body.isEmpty());
    QVERIFY(!result->errorString.isEmpty());
    QCOMPARE(server.connectionCount(), 0);
}

void TestHttpClient::failsOnUntrustedCertificate()
{
    const QSslConfiguration tls = HttpServer::tls(QStringLiteral(TESSAVO_UNTRUSTED_CERT),
                                            QStringLiteral(TESSAVO_UNTRUSTED_KEY));
    QVERIFY(!tls.localCertificate().isNull());
    QVERIFY(!tls.privateKey().isNull());

    QSslServer server;
    server.setSslConfiguration(tls);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy handshakes(&server, &QSslServer::startedEncryptionHandshake);

    Session session;
    const auto result = fetch(session.client, QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->statusCode, 0);
    QCOMPARE(handshakes.count(), 1);
    QVERIFY2(result->errorString.contains(QLatin1String("certificate"), Qt::CaseInsensitive),
             qPrintable(result->errorString));
}

void TestHttpClient::downloadsFromTrustedCertificate()
{
    // Signed by an authority of this test's own, which the client trusts on
    // top of the system's bundle: with no bundle on the machine, no https
    // address works, and this fails.
    const QSslConfiguration tls = HttpServer::tls(QStringLiteral(TESSAVO_TRUSTED_CERT),
                                            QStringLiteral(TESSAVO_TRUSTED_KEY));
    QVERIFY(!tls.localCertificate().isNull());
    QVERIFY(!tls.privateKey().isNull());

    HttpServer server;
    QVERIFY(server.listen(tls));
    const QByteArray picture = binaryBody(200 * 1024);
    server.route("/picture.jpg", HttpServer::content("image/jpeg", picture));

    Session session;
    session.client.setExtraCertificateFolder(QStringLiteral(TESSAVO_TEST_CA_FOLDER));
    QCOMPARE(server.url("/picture.jpg").scheme(), QStringLiteral("https"));
    const auto result = fetch(session.client, server.url("/picture.jpg"));
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->errorString));
    QCOMPARE(result->body, picture);
    QCOMPARE(server.requestTargets(), QList<QByteArray>({ "/picture.jpg" }));

    // Without the test's authority the same server is refused.
    Session plain;
    const auto refused = fetch(plain.client, server.url("/picture.jpg"));
    QVERIFY(refused);
    QVERIFY(!refused->ok);
    QCOMPARE(server.requestTargets().size(), 1);
}

void TestHttpClient::abortEmitsNothing_data()
{
    QTest::addColumn<bool>("waitForRequest");
    QTest::newRow("before it starts") << false;
    QTest::newRow("while waiting for the answer") << true;
}

void TestHttpClient::abortEmitsNothing()
{
    QFETCH(bool, waitForRequest);
    HttpServer server;
    QVERIFY(server.listen());
    Response silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);
    server.route("/after", HttpServer::html("after"));

    Session session;
    QPointer<HttpReply> reply = session.client.get(server.url("/silent").toString());
    QSignalSpy spy(reply.data(), &HttpReply::finished);
    if (waitForRequest)
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, WaitMs);
    reply->abort();
    QCOMPARE(session.driver.transferCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, WaitMs);
    QCOMPARE(spy.count(), 0);

    // The client stays usable.
    const auto after = fetch(session.client, server.url("/after"));
    QVERIFY(after);
    QVERIFY(after->ok);
}

void TestHttpClient::destructionDuringTransfer_data()
{
    QTest::addColumn<bool>("driverFirst");
    QTest::newRow("driver, then client (window order)") << true;
    QTest::newRow("client, then driver") << false;
}

void TestHttpClient::destructionDuringTransfer()
{
    QFETCH(bool, driverFirst);
    HttpServer server;
    QVERIFY(server.listen());
    Response silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);

    auto *window = new QObject;
    auto *driver = new CurlMultiDriver(window);
    auto *client = new HttpClient(driver, window);
    QPointer<HttpReply> reply = client->get(server.url("/silent").toString());
    QSignalSpy spy(reply.data(), &HttpReply::finished);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, WaitMs);

    if (driverFirst) {
        delete window;
    } else {
        delete client;
        delete driver;
        delete window;
    }
    QVERIFY(reply.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, WaitMs);
    QCOMPARE(spy.count(), 0);
}

void TestHttpClient::chainsRequestsFromFinished()
{
    HttpServer server;
    QVERIFY(server.listen());
    const QStringList targets { "/1", "/2", "/3" };
    for (const QString &target : targets)
        server.route(target.toLatin1(), HttpServer::html(target.toLatin1()));

    auto *driver = new CurlMultiDriver;
    QPointer<HttpClient> client = new HttpClient(driver);
    QList<QByteArray> bodies;
    std::function<void(int)> next = [&](int index) {
        HttpReply *reply = client->get(server.url(targets.at(index)).toString());
        connect(reply, &HttpReply::finished, client, [&, index](const HttpResult &result) {
            bodies.append(result.body);
            if (index + 1 < targets.size()) {
                next(index + 1);
            } else {
                // The last slot tears everything down, as a closing window would.
                delete client;
                delete driver;
            }
        });
    };
    next(0);

    QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), WaitMs);
    QCOMPARE(bodies, QList<QByteArray>({ "/1", "/2", "/3" }));
    QCOMPARE(server.connectionCount(), 1);
}

void TestHttpClient::runsTransfersSideBySide()
{
    HttpServer slow;
    HttpServer fast;
    QVERIFY(slow.listen());
    QVERIFY(fast.listen());
    // The slow answer waits long enough for the fast transfer to overtake it.
    Response delayed = HttpServer::html("slow");
    delayed.delayMs = 600;
    slow.route("/", delayed);
    fast.route("/", HttpServer::html("fast"));

    Session session;
    QList<QByteArray> order;
    for (HttpServer *server : { &slow, &fast }) {
        HttpReply *reply = session.client.get(server->url("/").toString());
        connect(reply, &HttpReply::finished, this, [&order](const HttpResult &result) {
            order.append(result.body);
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, WaitMs);
    QCOMPARE(order, QList<QByteArray>({ "fast", "slow" }));
}

void TestHttpClient::keepsEventLoopRunning()
{
    HttpServer server;
    QVERIFY(server.listen());
    Response delayed = HttpServer::html("late");
    delayed.delayMs = 500;
    server.route("/late", delayed);

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });

    Session session;
    HttpReply *reply = session.client.get(server.url("/late").toString());
    int ticksAtRequest = -1;
    int ticksAtAnswer = -1;
    connect(&server, &HttpServer::requestReceived, this, [&] { ticksAtRequest = ticks; });
    connect(reply, &HttpReply::finished, this, [&] { ticksAtAnswer = ticks; });
    ticker.start();

    QTRY_VERIFY_WITH_TIMEOUT(ticksAtAnswer >= 0, WaitMs);
    QVERIFY(ticksAtRequest >= 0);
    QVERIFY2(ticksAtAnswer - ticksAtRequest > 1, "the event loop stalled while the answer was pending");
}

void TestHttpClient::transferWithoutABytePerStallLimitFails_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("keptConnection");   // asked on a connection another request used before
    const QByteArray body = binaryBody(4000);

    Response silent;
    silent.neverAnswer = true;
    QTest::newRow("no answer") << silent << false << false;
    Response stall = HttpServer::content("image/jpeg", body);
    stall.cutBodyAfter = 1000;
    stall.stallMidBody = true;
    QTest::newRow("stalled half way") << stall << false << false;
    // Ten times the limit in all, but never the limit without a byte.
    Response trickle = HttpServer::content("image/jpeg", body);
    trickle.trickleEveryMs = 100;
    trickle.trickleBytes = 134;
    QTest::newRow("a trickle") << trickle << true << false;
    // Every header line takes longer than the limit to come whole.
    Response slowHead = HttpServer::content("text/plain", "ok");
    slowHead.trickleEveryMs = 50;
    slowHead.trickleHead = true;
    QTest::newRow("the header a byte at a time") << slowHead << true << false;
    QTest::newRow("the header a byte at a time, on a kept connection") << slowHead << true << true;
}

void TestHttpClient::transferWithoutABytePerStallLimitFails()
{
    QFETCH(Response, response);
    QFETCH(bool, ok);
    QFETCH(bool, keptConnection);
    constexpr int StallMs = 300;
    HttpServer server;
    QVERIFY(server.listen());
    server.route("/target", response);
    server.route("/before", HttpServer::html("before"));

    Session session;
    session.client.setTimeLimits(HttpClient::ConnectLimitMs, StallMs);
    if (keptConnection)
        QVERIFY(fetch(session.client, server.url("/before")));
    QElapsedTimer clock;
    clock.start();
    const auto result = fetch(session.client, server.url("/target"));
    QVERIFY(result);
    QCOMPARE(result->ok, ok);
    QCOMPARE(server.connectionCount(), 1);
    if (ok) {
        QCOMPARE(result->body, response.body);
        QVERIFY(clock.elapsed() > 10 * StallMs);
    } else {
        QCOMPARE(result->failure, HttpResult::Failure::Stalled);
        QVERIFY(clock.elapsed() >= StallMs);
        QTRY_COMPARE(server.openConnectionCount(), 0);   // given up, not left open
    }
}

void TestHttpClient::answerThatWouldNotEndFails_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<HttpResult::Failure>("failure");   // None: it comes whole
    QTest::addColumn<qint64>("mostReceived");           // body bytes passed on, at most
    // In place of 100 bytes a second over 60 s, and 1 GiB.
    constexpr qint64 BodyLimit = 256 * 1024;
    using Failure = HttpResult::Failure;

    // 200 bytes a second, and a byte every 100 ms: never quiet for the stall limit.
    Response trickle = HttpServer::content("image/jpeg", binaryBody(4000));
    trickle.trickleEveryMs = 100;
    trickle.trickleBytes = 20;
    QTest::newRow("a trickle under the low-speed limit") << trickle << Failure::TooSlow << qint64(4000);
    Response slowHead = HttpServer::content("text/plain", "ok");
    slowHead.trickleEveryMs = 50;
    slowHead.trickleHead = true;
    QTest::newRow("the header a byte at a time") << slowHead << Failure::TooSlow << qint64(0);
    Response steady = HttpServer::content("image/jpeg", binaryBody(6000));
    steady.trickleEveryMs = 100;
    steady.trickleBytes = 300;
    QTest::newRow("a trickle over the low-speed limit") << steady << Failure::None << qint64(6000);

    Response endless = HttpServer::content("image/jpeg", binaryBody(64 * 1024));
    endless.endless = true;
    endless.framing = Framing::Chunked;
    QTest::newRow("chunked without end") << endless << Failure::TooLarge << BodyLimit;
    endless.framing = Framing::CloseDelimited;
    QTest::newRow("close-delimited without end") << endless << Failure::TooLarge << BodyLimit;
    Response announced = HttpServer::content("image/jpeg", binaryBody(int(BodyLimit) + 1));
    QTest::newRow("a length over the limit") << announced << Failure::TooLarge << qint64(0);
    Response atLimit = HttpServer::content("image/jpeg", binaryBody(int(BodyLimit)));
    QTest::newRow("a length at the limit") << atLimit << Failure::None << BodyLimit;
    atLimit.framing = Framing::Chunked;
    QTest::newRow("chunked up to the limit") << atLimit << Failure::None << BodyLimit;

    // libcurl's own bounds lie at a line of 100 KiB and 300 KB in all.
    const auto withHeaders = [](int lines, int length) {
        Response response = HttpServer::content("image/jpeg", binaryBody(100));
        for (int i = 0; i < lines; ++i)
            response.headers.append({ "X-Padding-" + QByteArray::number(i), QByteArray(length, 'p') });
        return response;
    };
    QTest::newRow("400 KB of header lines") << withHeaders(400, 1000) << Failure::HeadersTooLarge << qint64(0);
    QTest::newRow("a header line of 1 MB") << withHeaders(1, 1024 * 1024) << Failure::HeadersTooLarge << qint64(0);
    QTest::newRow("a header line over 16384 characters")
            << withHeaders(1, HttpClient::MaxHeaderLineLength) << Failure::HeadersTooLarge << qint64(0);
    QTest::newRow("120 KB of header lines") << withHeaders(120, 1000) << Failure::None << qint64(100);
}

void TestHttpClient::answerThatWouldNotEndFails()
{
    QFETCH(Response, response);
    QFETCH(HttpResult::Failure, failure);
    QFETCH(qint64, mostReceived);
    HttpServer server;
    QVERIFY(server.listen());
    server.route("/target", response);

    Session session;
    session.client.setLowSpeedLimit(1000, 1);
    session.client.setBodyLimit(256 * 1024);
    qint64 received = 0;
    const auto result = fetch(session.client, server.url("/target").toString(), [&](QByteArrayView piece) {
        received += piece.size();
        return true;
    });
    QVERIFY(result);
    QCOMPARE(result->failure, failure);
    QCOMPARE(result->ok, failure == HttpResult::Failure::None);
    QVERIFY2(received <= mostReceived, qPrintable(QString::number(received)));
    if (result->ok) {
        QCOMPARE(received, mostReceived);
    } else {
        QVERIFY(!result->errorString.isEmpty());
        QTRY_COMPARE(server.openConnectionCount(), 0);   // given up, not left open
    }
}

void TestHttpClient::readsRetryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("seconds");   // at least, and at most 2 more; -1 for none
    const QByteArray inAMinute = QLocale::c()
            .toString(QDateTime::currentDateTimeUtc().addSecs(62), u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s).toLatin1();
    QTest::newRow("seconds") << QByteArray("120") << qint64(120);
    QTest::newRow("a date") << inAMinute << qint64(60);
    QTest::newRow("a date gone by") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << qint64(0);
    QTest::newRow("more seconds than milliseconds hold") << QByteArray("9999999999999999")
                                                         << qint64(9999999999999999);
    QTest::newRow("the largest number") << QByteArray("9223372036854775807")
                                        << std::numeric_limits<qint64>::max();
    QTest::newRow("past the largest number") << QByteArray("99999999999999999999")
                                             << std::numeric_limits<qint64>::max();
    QTest::newRow("none") << QByteArray() << qint64(-1);
    QTest::newRow("not a number or a date") << QByteArray("soon") << qint64(-1);
}

void TestHttpClient::readsRetryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, seconds);
    HttpServer server;
    QVERIFY(server.listen());
    Response busy = HttpServer::html("<p>busy</p>");
    busy.status = 503;
    busy.reason = "Service Unavailable";
    if (!value.isEmpty())
        busy.headers.append(qMakePair(QByteArray("Retry-After"), value));
    server.route("/target", busy);

    Session session;
    const auto result = fetch(session.client, server.url("/target"));
    QVERIFY(result);
    QCOMPARE(result->statusCode, 503);
    QVERIFY2(result->retryAfterSeconds >= seconds && result->retryAfterSeconds - qMax<qint64>(seconds, 0) <= 2,
             qPrintable(QString::number(result->retryAfterSeconds)));
}

void TestHttpClient::sendsAsABrowserOnlyWhenAsked_data()
{
    QTest::addColumn<QByteArray>("userAgent");
    QTest::addColumn<QByteArray>("referer");
    QTest::newRow("neither") << QByteArray() << QByteArray();
    QTest::newRow("a Referer") << QByteArray() << QByteArray("http://example.com/page.html");
    QTest::newRow("a User-Agent") << QByteArray("Mozilla/5.0 Engine/1.0") << QByteArray();
    QTest::newRow("both") << QByteArray("Mozilla/5.0 Engine/1.0") << QByteArray("http://example.com/page.html");
}

void TestHttpClient::sendsAsABrowserOnlyWhenAsked()
{
    QFETCH(QByteArray, userAgent);
    QFETCH(QByteArray, referer);
    HttpServer server;
    QVERIFY(server.listen());
    server.route("/target", HttpServer::html("<p>ok</p>"));
    Session session;

    QPointer<HttpReply> reply = session.client.get(server.url("/target").toString(), {}, { userAgent, referer });
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), WaitMs);
    QVERIFY(fetch(session.client, server.url("/target")));

    QCOMPARE(server.requests().size(), 2);
    const QByteArray asked = server.requests().at(0);
    QStringList names({ "Accept", "Content-Type", "Host", "User-Agent" });
    if (!referer.isEmpty())
        names.insert(3, "Referer");
    QCOMPARE(headerNames(asked), names);
    QCOMPARE(headerValue(asked, "Referer"), referer);
    QCOMPARE(headerValue(asked, "User-Agent"),
             userAgent.isEmpty() ? QByteArray("Mozilla/3.0 (compatible; Indy Library)") : userAgent);
    // The next request is the fixed one again.
    const QByteArray plain = server.requests().at(1);
    QCOMPARE(headerNames(plain), QStringList({ "Accept", "Content-Type", "Host", "User-Agent" }));
    QCOMPARE(headerValue(plain, "User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
}

void TestHttpClient::picturesTakeTheProxyPagesTake_data()
{
    QTest::addColumn<Variables>("variables");   // %1: the proxy's address, %2: one where nothing listens
    QTest::addColumn<QString>("url");           // %1: the port of a server that answers directly
    QTest::addColumn<QByteArray>("proxied");    // the request line the proxy gets; empty for none

    const QString picture = u"http://pictures.invalid/a.jpg"_s;   // a name that never resolves
    const QByteArray get = "GET http://pictures.invalid/a.jpg HTTP/1.1";
    QTest::newRow("http_proxy") << Variables{ { "http_proxy", "%1" } } << picture << get;
    QTest::newRow("HTTP_PROXY, which libcurl itself passes over")
            << Variables{ { "HTTP_PROXY", "http://%1" } } << picture << get;
    QTest::newRow("http_proxy before HTTP_PROXY")
            << Variables{ { "http_proxy", "http://%1/" }, { "HTTP_PROXY", "%2" } } << picture << get;
    QTest::newRow("http_proxy set empty hides HTTP_PROXY")
            << Variables{ { "http_proxy", "" }, { "HTTP_PROXY", "%1" } } << picture << QByteArray();
    QTest::newRow("credentials in it are not sent")
            << Variables{ { "http_proxy", "http://user:secret@%1" } } << picture << get;
    QTest::newRow("all_proxy before http_proxy")
            << Variables{ { "all_proxy", "%1" }, { "http_proxy", "%2" } } << picture << get;
    QTest::newRow("https_proxy is for https alone") << Variables{ { "https_proxy", "%1" } } << picture << QByteArray();
    QTest::newRow("https through a tunnel") << Variables{ { "https_proxy", "%1" } }
                                            << u"https://pictures.invalid/a.jpg"_s
                                            << QByteArray("CONNECT pictures.invalid:443 HTTP/1.1");
    QTest::newRow("no_proxy names the host")
            << Variables{ { "http_proxy", "%1" }, { "no_proxy", "pictures.invalid" } } << picture << QByteArray();
    QTest::newRow("NO_PROXY names its domain")
            << Variables{ { "http_proxy", "%1" }, { "NO_PROXY", "example.com, *.invalid" } } << picture << QByteArray();
    QTest::newRow("no_proxy spares every host")
            << Variables{ { "http_proxy", "%1" }, { "no_proxy", "*" } } << picture << QByteArray();
    QTest::newRow("no_proxy names others")
            << Variables{ { "http_proxy", "%1" }, { "no_proxy", "example.com;10.0.0.0/8 invalid.example" } } << picture
            << get;
    // Never through a proxy, as the engine has it.
    QTest::newRow("a loopback address") << Variables{ { "all_proxy", "%1" } } << u"http://127.0.0.1:%1/a.jpg"_s
                                        << QByteArray();
    QTest::newRow("localhost") << Variables{ { "all_proxy", "%1" } } << u"http://localhost:%1/a.jpg"_s << QByteArray();
}

void TestHttpClient::picturesTakeTheProxyPagesTake()
{
    QFETCH(Variables, variables);
    QFETCH(QString, url);
    QFETCH(QByteArray, proxied);
    const QByteArray picture = binaryBody(20 * 1024);
    HttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.route("http://pictures.invalid/a.jpg", HttpServer::content("image/jpeg", picture));
    HttpServer direct;
    QVERIFY(direct.listen());
    direct.route("/a.jpg", HttpServer::content("image/jpeg", picture));

    ProxyEnvironment environment;
    const QByteArray nobody = "127.0.0.1:" + QByteArray::number(unusedPort());
    for (auto [name, value] : variables)
        environment.set(name, value.replace("%1", proxy.proxyAddress()).replace("%2", nobody));
    Session session;
    const auto result = fetch(session.client, url.contains(u"%1"_s) ? url.arg(direct.port()) : url);
    QVERIFY(result);

    if (proxied.isEmpty()) {
        QCOMPARE(proxy.requests(), QList<QByteArray>());
        const bool loopback = direct.requests().size() == 1;
        QCOMPARE(result->ok, loopback);
        if (!loopback)
            QCOMPARE(result->failure, HttpResult::Failure::NameNotFound);
        return;
    }
    QCOMPARE(proxy.requests().size(), 1);
    const QByteArray head = proxy.requests().constFirst();
    QCOMPARE(head.left(head.indexOf("\r\n")), proxied);
    if (proxied.startsWith("CONNECT")) {
        // The tunnel is refused: the proxy knows no such target.
        QVERIFY(!result->ok);
        QCOMPARE(headerNames(head), QStringList({ "Host" }));
        return;
    }
    QVERIFY2(result->ok, qPrintable(result->errorString));
    QCOMPARE(result->body, picture);
    // The designed request, nothing added for the proxy.
    QCOMPARE(headerNames(head), QStringList({ "Accept", "Content-Type", "Host", "User-Agent" }));
    QCOMPARE(headerValue(head, "Host"), QByteArray("pictures.invalid"));
}

void TestHttpClient::readsProxiesAsTheBrowserDoes_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QByteArray>("address");    // scheme://host
    QTest::addColumn<QByteArray>("proxy");      // as libcurl is told it; empty for none
    QTest::addColumn<QByteArray>("noProxy");    // past the loopback addresses; not checked when null

    QTest::newRow("nothing set") << Variables{} << QByteArray("http://example.com") << QByteArray() << QByteArray("");
    QTest::newRow("a bare name, on port 80") << Variables{ { "http_proxy", "proxy.example" } }
                                             << QByteArray("http://example.com")
                                             << QByteArray("http://proxy.example:80") << QByteArray();
    QTest::newRow("scheme, credentials and a slash dropped")
            << Variables{ { "http_proxy", " https://user:pass@proxy.example:3128/ " } }
            << QByteArray("http://example.com") << QByteArray("http://proxy.example:3128") << QByteArray();
    QTest::newRow("a SOCKS scheme in http_proxy is an HTTP proxy all the same")
            << Variables{ { "http_proxy", "socks5://proxy.example:1080" } } << QByteArray("http://example.com")
            << QByteArray("http://proxy.example:1080") << QByteArray();
    QTest::newRow("an IPv6 proxy") << Variables{ { "all_proxy", "[2001:db8::1]:3128" } }
                                   << QByteArray("https://example.com") << QByteArray("http://[2001:db8::1]:3128")
                                   << QByteArray();
    QTest::newRow("all_proxy that names no proxy is passed over")
            << Variables{ { "all_proxy", "proxy.example:port" }, { "https_proxy", "other.example:8080" } }
            << QByteArray("https://example.com") << QByteArray("http://other.example:8080") << QByteArray();
    QTest::newRow("SOCKS_SERVER, names resolved by the proxy")
            << Variables{ { "SOCKS_SERVER", "socks.example" } } << QByteArray("https://example.com")
            << QByteArray("socks5h://socks.example:1080") << QByteArray();
    QTest::newRow("SOCKS_SERVER, version 4")
            << Variables{ { "SOCKS_SERVER", "socks.example:9050" }, { "SOCKS_VERSION", "4" } }
            << QByteArray("http://example.com") << QByteArray("socks4://socks.example:9050") << QByteArray();
    QTest::newRow("SOCKS_SERVER only without the others")
            << Variables{ { "SOCKS_SERVER", "socks.example" }, { "https_proxy", "proxy.example:8080" } }
            << QByteArray("http://example.com") << QByteArray() << QByteArray();
    QTest::newRow("<local> spares a name without a dot")
            << Variables{ { "http_proxy", "proxy.example:8080" }, { "no_proxy", "<local>" } }
            << QByteArray("http://intranet") << QByteArray() << QByteArray("");
    QTest::newRow("<local> spares no other")
            << Variables{ { "http_proxy", "proxy.example:8080" }, { "no_proxy", "<local>" } }
            << QByteArray("http://intranet.example") << QByteArray("http://proxy.example:8080") << QByteArray("");
    QTest::newRow("a rule for another scheme")
            << Variables{ { "http_proxy", "proxy.example:8080" }, { "no_proxy", "https://example.com,*" } }
            << QByteArray("http://example.com") << QByteArray() << QByteArray("");
    QTest::newRow("rules in libcurl's terms")
            << Variables{ { "all_proxy", "proxy.example:8080" },
                          { "no_proxy", "*.example.com; .example.org example.net:8080 [fd00::]/8 [::2]:80 "
                                        "10.0.0.0/8 http://plain.example https://secure.example a*b <-loopback>" } }
            << QByteArray("http://example.com") << QByteArray("http://proxy.example:8080")
            << QByteArray(".example.com,.example.org,example.net,fd00::/8,::2,10.0.0.0/8,plain.example");
}

void TestHttpClient::readsProxiesAsTheBrowserDoes()
{
    QFETCH(Variables, variables);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, proxy);
    QFETCH(QByteArray, noProxy);
    ProxyEnvironment environment;
    for (const auto &[name, value] : variables)
        environment.set(name, value);

    const ProxySettings settings = ProxySettings::fromEnvironment();
    const QByteArray scheme = address.left(address.indexOf(':'));
    QCOMPARE(settings.proxyFor(scheme, address.mid(scheme.size() + 3)), proxy);
    const QByteArray loopback = "localhost,127.0.0.0/8,::1,169.254.0.0/16,fe80::/10";
    if (!noProxy.isNull())
        QCOMPARE(settings.noProxyFor(scheme), noProxy.isEmpty() ? loopback : loopback + ',' + noProxy);
}

void TestHttpClient::tellsTheBrowserTheSameProxies_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QStringList>("arguments");   // Chromium's switches
    QTest::newRow("nothing set") << Variables{} << QStringList(u"--no-proxy-server"_s);
    QTest::newRow("http_proxy") << Variables{ { "http_proxy", "proxy.example:3128" } }
                                << QStringList(u"--proxy-server=http=http://proxy.example:3128"_s);
    QTest::newRow("http and https apart")
            << Variables{ { "HTTP_PROXY", "a.example:1" }, { "https_proxy", "https://user:pass@b.example:2/" } }
            << QStringList(u"--proxy-server=http=http://a.example:1;https=http://b.example:2"_s);
    QTest::newRow("all_proxy for both") << Variables{ { "all_proxy", "c.example" }, { "http_proxy", "d.example" } }
                                        << QStringList(u"--proxy-server=http=http://c.example:80;https=http://c.example:80"_s);
    QTest::newRow("SOCKS_SERVER, names resolved by the proxy")
            << Variables{ { "SOCKS_SERVER", "socks.example" } }
            << QStringList(u"--proxy-server=http=socks5://socks.example:1080;https=socks5://socks.example:1080"_s);
    // A name spares the names under it too, as it does for the pictures.
    QTest::newRow("no_proxy")
            << Variables{ { "http_proxy", "p.example:8080" }, { "no_proxy", "example.com, .example.org,10.0.0.0/8 <local>" } }
            << QStringList({ u"--proxy-server=http=http://p.example:8080"_s,
                             u"--proxy-bypass-list=example.com;*.example.com;.example.org;*.example.org;10.0.0.0/8;<local>"_s });
    QTest::newRow("no_proxy spares every host") << Variables{ { "http_proxy", "p.example" }, { "no_proxy", "*" } }
                                                << QStringList(u"--no-proxy-server"_s);
}

void TestHttpClient::tellsTheBrowserTheSameProxies()
{
    QFETCH(Variables, variables);
    QFETCH(QStringList, arguments);
    ProxyEnvironment environment;
    for (const auto &[name, value] : variables)
        environment.set(name, value);
    QCOMPARE(ProxySettings::fromEnvironment().browserArguments(), arguments);
}

QTEST_MAIN(TestHttpClient)

#include "tst_httpclient.moc"
