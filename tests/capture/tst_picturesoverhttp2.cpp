// Pictures over HTTP/2: against a loopback server that speaks it over TLS,
// counts its connections and streams, and can reset a stream, send GOAWAY,
// take one stream at a time, or refuse or fail HTTP/2 once chosen.

#include "capturejob.h"
#include "curlmultidriver.h"
#include "http2server.h"
#include "httpclient.h"
#include "jpegfixture.h"
#include "runtesting.h"
#include "transferslots.h"

#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

using namespace Qt::StringLiterals;

namespace {

constexpr int JobTimeout = 20000;
const QList<int> ShortWaits{ 50, 100, 200 };
constexpr QByteArrayView BrowserUserAgent = "Mozilla/5.0 (test browser)";
constexpr QLatin1StringView FixedUserAgent = "Mozilla/3.0 (compatible; Indy Library)"_L1;

using Headers = QList<QPair<QString, QString>>;

// A GET of path as HTTP/2 writes it: the pseudo-headers, then the fields.
Headers http2Get(const QString &authority, const QString &path, const Headers &fields)
{
    return Headers{ { u":method"_s, u"GET"_s }, { u":path"_s, path }, { u":scheme"_s, u"https"_s },
                    { u":authority"_s, authority } }
            + fields;
}

Headers headersOf(const QJsonObject &request)
{
    Headers headers;
    for (const QJsonValue &header : request.value("headers"_L1).toArray())
        headers.append({ header.toArray().at(0).toString(), header.toArray().at(1).toString() });
    return headers;
}

} // namespace

class TestPicturesOverHttp2 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void picturesShareOneConnection();
    void passingFaultsAreAskedAgain_data();
    void passingFaultsAreAskedAgain();
    void connectionMadeAgainResumesItsTlsSession();
    void limitsFollowEachHostsVersion();
    void requestsCarryTheFixedHeaders_data();
    void requestsCarryTheFixedHeaders();
    void refusedPictureIsAskedAsTheBrowserWould();

private:
    // Pictures named prefix0.jpg, prefix1.jpg, ... on the server, each its
    // own bytes; their addresses.
    QStringList serve(Http2Server &server, int count, const QString &prefix = u"p"_s);
    // Runs one page's job over the addresses, as the run sets it up; false
    // if it did not finish.
    bool run(const QStringList &addresses);
    // Every picture saved with its bytes, each entry told in list order.
    void checkAllSaved(const QStringList &addresses);
    // Starts the server with the options, and runs one page of count
    // pictures from it: all saved, in list order.
    void runPage(Http2Server &server, const QStringList &options, int count);

    CurlMultiDriver *m_driver = nullptr;
    HttpClient *m_client = nullptr;
    TransferSlots *m_slots = nullptr;
    QTemporaryDir *m_dir = nullptr;
    QHash<QString, QByteArray> m_served;   // address -> bytes
    QList<int> m_told;                      // entries, in the order they were told
    QHash<int, PictureOutcome> m_outcomes;
    QUrl m_page;                            // the pictures were listed in
};

void TestPicturesOverHttp2::init()
{
    m_driver = new CurlMultiDriver(this);
    m_client = new HttpClient(m_driver, this);
    m_client->setExtraCertificateFolder(Http2Server::certificateFolder());
    m_slots = new TransferSlots(this);
    // As the run has them.
    m_client->setKeptConnections(TransferSlots::MaxInAll);
    m_client->setHostLimits(TransferSlots::MaxInAll, TransferSlots::MaxStreamsPerHost);
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_served.clear();
    m_told.clear();
    m_outcomes.clear();
    m_page.clear();
}

void TestPicturesOverHttp2::cleanup()
{
    delete m_slots;
    delete m_client;
    delete m_driver;
    delete m_dir;
}

QStringList TestPicturesOverHttp2::serve(Http2Server &server, int count, const QString &prefix)
{
    QStringList addresses;
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QString::number(i) + u".jpg"_s;
        const QByteArray bytes = makeJpeg(8, 8, int(m_served.size()) + 1);
        server.put(name, bytes);
        addresses.append(server.url(u'/' + name).toString());
        m_served.insert(addresses.constLast(), bytes);
    }
    return addresses;
}

bool TestPicturesOverHttp2::run(const QStringList &addresses)
{
    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    job.setTransferSlots(m_slots);
    job.retryRule().setWaits(ShortWaits);
    job.setPage(m_page);
    job.setBrowserUserAgent(BrowserUserAgent.toByteArray());
    connect(&job, &CaptureJob::entryRewritten, this, [this](int index, const PictureOutcome &outcome) {
        m_told.append(index);
        m_outcomes.insert(index, outcome);
    });
    bool finished = false;
    connect(&job, &CaptureJob::finished, this, [&finished] { finished = true; });
    job.start();
    return QTest::qWaitFor([&finished] { return finished; }, JobTimeout);
}

void TestPicturesOverHttp2::checkAllSaved(const QStringList &addresses)
{
    QList<int> inOrder(addresses.size());
    std::iota(inOrder.begin(), inOrder.end(), 0);
    QCOMPARE(m_told, inOrder);
    for (int i = 0; i < addresses.size(); ++i) {
        QVERIFY2(m_outcomes.value(i).saved, qPrintable(m_outcomes.value(i).reason));
        QCOMPARE(fileBytes(m_outcomes.value(i).path), m_served.value(addresses.at(i)));
    }
}

void TestPicturesOverHttp2::runPage(Http2Server &server, const QStringList &options, int count)
{
    QVERIFY(server.start(options));
    const QStringList addresses = serve(server, count);
    QVERIFY(run(addresses));
    checkAllSaved(addresses);
}

void TestPicturesOverHttp2::picturesShareOneConnection()
{
    // Answers held back a moment, so that the requests meet on the server.
    Http2Server server;
    runPage(server, { u"--delay-ms"_s, u"200"_s }, 30);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(server.protocols(), QStringList(u"h2"_s));
    QSet<int> streams;
    for (const QJsonObject &request : server.requests())
        streams.insert(request.value("stream"_L1).toInt());
    QCOMPARE(streams.size(), 30);
    // More at once than HTTP/1.1's connections per host would carry.
    QVERIFY2(server.peakOpenStreams() > TransferSlots::MaxPerHost,
             qPrintable(QString::number(server.peakOpenStreams())));
}

void TestPicturesOverHttp2::passingFaultsAreAskedAgain_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("fault");        // the event the server tells of it, if any
    QTest::addColumn<int>("mostFaults");       // how often it may come
    QTest::addColumn<int>("askedAgain");       // the picture asked twice, or -1

    QTest::newRow("a stream reset") << QStringList{ u"--reset"_s, u"/p3.jpg"_s } << u"reset"_s << 1 << 3;
    QTest::newRow("GOAWAY mid-run") << QStringList{ u"--goaway-after"_s, u"4"_s, u"--delay-ms"_s, u"50"_s }
                                    << u"goaway"_s << 1 << -1;
    // Streams sent before the client read the limit are refused.
    QTest::newRow("one stream at a time") << QStringList{ u"--max-streams"_s, u"1"_s, u"--delay-ms"_s, u"20"_s }
                                          << QString() << -1 << -1;
    // Only the first pictures, asked before the server said so: the others
    // are asked over HTTP/1.1 from the start.
    QTest::newRow("HTTP/2 refused once chosen") << QStringList{ u"--http1-required"_s } << u"downgraded"_s
                                                << TransferSlots::MaxPerHost << -1;
    // Those asked before it failed meet it (libcurl asks each once more
    // itself); they are asked again, and every picture from then on, over
    // HTTP/1.1.
    QTest::newRow("HTTP/2 chosen, then not spoken") << QStringList{ u"--h2-broken"_s } << u"broken"_s
                                                    << 2 * TransferSlots::MaxPerHost << -1;
}

void TestPicturesOverHttp2::passingFaultsAreAskedAgain()
{
    QFETCH(QStringList, options);
    QFETCH(QString, fault);
    QFETCH(int, mostFaults);
    QFETCH(int, askedAgain);

    Http2Server server;
    runPage(server, options, 12);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(!server.protocols().isEmpty());
    QCOMPARE(server.protocols().constFirst(), u"h2"_s);
    if (!fault.isEmpty()) {
        const int faults = int(server.events(fault).size());
        QVERIFY(faults > 0);
        QVERIFY2(mostFaults < 0 || faults <= mostFaults, qPrintable(QString::number(faults)));
    }
    if (askedAgain >= 0)
        QCOMPARE(m_outcomes.value(askedAgain).attempts, 2);
}

void TestPicturesOverHttp2::connectionMadeAgainResumesItsTlsSession()
{
    // The server ends the first connection: the pictures it did not take
    // come on a new one, which resumes the TLS session the first connection's
    // transfer made, whichever transfer makes it.
    Http2Server server;
    runPage(server, { u"--goaway-after"_s, u"4"_s, u"--delay-ms"_s, u"50"_s }, 12);
    if (QTest::currentTestFailed())
        return;
    const QList<QJsonObject> connections = server.events(u"connection"_s);
    QVERIFY(connections.size() > 1);
    QVERIFY(!connections.at(0).value("resumed"_L1).toBool());
    QVERIFY(connections.at(1).value("resumed"_L1).toBool());
}

void TestPicturesOverHttp2::limitsFollowEachHostsVersion()
{
    // One page's pictures from a server that speaks HTTP/2 and from one that
    // speaks only HTTP/1.1 over TLS, in turn: each host has its own limits.
    Http2Server both;
    QVERIFY(both.start({ u"--delay-ms"_s, u"200"_s }));
    Http2Server http1;
    QVERIFY(http1.start({ u"--delay-ms"_s, u"200"_s, u"--http1-only"_s }));
    const QStringList fromBoth = serve(both, 20, u"b"_s);
    const QStringList fromHttp1 = serve(http1, 20, u"o"_s);
    QStringList addresses;
    for (int i = 0; i < fromBoth.size(); ++i)
        addresses << fromBoth.at(i) << fromHttp1.at(i);
    QVERIFY(run(addresses));
    checkAllSaved(addresses);

    QCOMPARE(both.protocols(), QStringList(u"h2"_s));
    QVERIFY(both.peakOpenStreams() > TransferSlots::MaxPerHost);
    const QStringList http1Connections = http1.protocols();
    QCOMPARE(QSet<QString>(http1Connections.begin(), http1Connections.end()), QSet<QString>{ u"http/1.1"_s });
    QVERIFY2(http1Connections.size() > 1 && http1.peakOpenConnections() <= TransferSlots::MaxPerHost,
             qPrintable(QString::number(http1Connections.size())));
}

void TestPicturesOverHttp2::requestsCarryTheFixedHeaders_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("http2");

    QTest::newRow("HTTP/2") << QStringList() << true;
    QTest::newRow("HTTP/1.1 over TLS") << QStringList(u"--http1-only"_s) << false;
}

void TestPicturesOverHttp2::requestsCarryTheFixedHeaders()
{
    QFETCH(QStringList, options);
    QFETCH(bool, http2);

    Http2Server server;
    runPage(server, options, 1);
    if (QTest::currentTestFailed())
        return;

    const QString authority = server.url(QString()).authority();
    // As each version writes them: nothing added, no Accept-Encoding, no Expect.
    const Headers expected = http2
            ? http2Get(authority, u"/p0.jpg"_s,
                       { { u"content-type"_s, u"text/html"_s }, { u"accept"_s, u"text/html, */*"_s },
                         { u"user-agent"_s, FixedUserAgent } })
            : Headers{ { u"Host"_s, authority }, { u"Content-Type"_s, u"text/html"_s },
                       { u"Accept"_s, u"text/html, */*"_s }, { u"User-Agent"_s, FixedUserAgent } };
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(headersOf(server.requests().constFirst()), expected);
}

void TestPicturesOverHttp2::refusedPictureIsAskedAsTheBrowserWould()
{
    // A 403 over HTTP/2 is asked once more as over HTTP/1.1: with the
    // browser's User-Agent and the page as Referer.
    Http2Server server;
    QVERIFY(server.start({ u"--answer-once"_s, u"/p0.jpg=403"_s }));
    m_page = server.url(u"/gallery/page.html"_s);
    const QStringList addresses = serve(server, 1);
    QVERIFY(run(addresses));
    checkAllSaved(addresses);

    const QString authority = server.url(QString()).authority();
    const QList<QJsonObject> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(headersOf(requests.at(0)),
             http2Get(authority, u"/p0.jpg"_s,
                      { { u"content-type"_s, u"text/html"_s }, { u"accept"_s, u"text/html, */*"_s },
                        { u"user-agent"_s, FixedUserAgent } }));
    QCOMPARE(headersOf(requests.at(1)),
             http2Get(authority, u"/p0.jpg"_s,
                      { { u"referer"_s, m_page.toString() }, { u"content-type"_s, u"text/html"_s },
                        { u"accept"_s, u"text/html, */*"_s },
                        { u"user-agent"_s, QString::fromLatin1(BrowserUserAgent) } }));
    QCOMPARE(m_outcomes.value(0).attempts, 2);
}

QTEST_GUILESS_MAIN(TestPicturesOverHttp2)
#include "tst_picturesoverhttp2.moc"
