#include "capturejob.h"
#include "curlmultidriver.h"
#include "httpclient.h"
#include "httpserver.h"
#include "jpegfixture.h"
#include "filesizelimit.h"
#include "refusednames.h"
#include "runtesting.h"
#include "transferslots.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTest>

Q_DECLARE_METATYPE(HttpServer::Response)

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int JobTimeout = 20000;

using Response = HttpServer::Response;

} // namespace

class TestCaptureJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void unreachableServersAreNamed_data();
    void unreachableServersAreNamed();
    void entriesAreRenamedInPlace();
    void failedDownloadLeavesExistingFileUntouched();
    void sameNameLaterWins();
    void folderTextIsAPlainPrefix();
    void folderIsAskedForEveryPicture();
    void missingFolderStopsTheJob();
    void folderMadeDuringTheDownloadTakesThePicture_data();
    void folderMadeDuringTheDownloadTakesThePicture();
    void memoryLimitHoldsForEveryJobTogether();
    void folderInTheWayIsSkipped();
    void nameTheFileSystemRefusesIsSkipped();
    void overlongNameIsSavedShortened();
    void cancelStopsAtOnce();
    void commitsInListOrderWhateverTheArrival_data();
    void commitsInListOrderWhateverTheArrival();
    void failedSaveInTheMiddleStopsTheRest();
    void transfersPerHostAreLimited();
    void prefetchedPicturesWaitForStart_data();
    void prefetchedPicturesWaitForStart();
    void earlierJobTakesFreedSlotsFirst();
    void freedSlotGoesToThisPageOnceItsPicturesMoveOn();

private:
    // Serves a held picture (answered when released) at each path, each its own bytes.
    QStringList serveHeld(const QStringList &paths, HttpServer *server = nullptr);
    // Runs a job over the addresses into m_dir; false if it did not finish.
    bool run(const QStringList &addresses, const QString &folder = QString());
    QString url(const QString &path) const { return m_server->url(path).toString(); }
    QString savedName(const QString &path) const;
    QStringList filesInFolder() const;

    HttpServer *m_server = nullptr;
    CurlMultiDriver *m_driver = nullptr;
    HttpClient *m_client = nullptr;
    QTemporaryDir *m_dir = nullptr;
    QStringList m_entries;   // the list as the job left it
    QHash<int, PictureOutcome> m_outcomes;   // by entry, as the job told them
    QHash<QString, QByteArray> m_served;   // by serveHeld: path -> bytes
};

void TestCaptureJob::init()
{
    m_server = new HttpServer(this);
    QVERIFY(m_server->listen());
    m_driver = new CurlMultiDriver(this);
    m_driver->setKeptConnections(TransferSlots::MaxInAll);   // as the window has it
    m_client = new HttpClient(m_driver, this);
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_served.clear();
}

void TestCaptureJob::cleanup()
{
    delete m_client;
    delete m_driver;
    delete m_server;
    delete m_dir;
}

bool TestCaptureJob::run(const QStringList &addresses, const QString &folder)
{
    const QString prefix = folder.isNull() ? m_dir->path() + u'/' : folder;
    m_entries = addresses;
    m_outcomes.clear();
    CaptureJob job(m_client, addresses, [prefix] { return prefix; });
    connect(&job, &CaptureJob::entryRewritten, this, [this](int index, const PictureOutcome &outcome) {
        m_entries[index] = outcome.fileName;
        m_outcomes.insert(index, outcome);
    });
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    return finished.count() == 1 || finished.wait(JobTimeout);
}

QStringList TestCaptureJob::serveHeld(const QStringList &paths, HttpServer *server)
{
    server = server ? server : m_server;
    QStringList addresses;
    for (const QString &path : paths) {
        const QByteArray bytes = makeJpeg(8, 8, int(m_served.size()) + 1);
        m_served.insert(path, bytes);
        Response held = jpegResponse(bytes);
        held.held = true;
        server->route(path.toUtf8(), held);
        addresses.append(server->url(path).toString());
    }
    return addresses;
}

QString TestCaptureJob::savedName(const QString &path) const
{
    return m_dir->filePath(QString(url(path)).remove(u':').remove(u'/'));
}

QStringList TestCaptureJob::filesInFolder() const
{
    return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

void TestCaptureJob::answers_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("reason");   // why it is not saved; empty when it is

    const QByteArray jpeg = makeJpeg(40, 30);
    Response r;

    QTest::newRow("200 JPEG") << jpegResponse(jpeg) << QString();
    r = jpegResponse(jpeg);
    r.framing = Response::Framing::Chunked;
    QTest::newRow("chunked") << r << QString();
    r = jpegResponse(jpeg);
    r.framing = Response::Framing::CloseDelimited;
    QTest::newRow("close-delimited") << r << QString();
    r = jpegResponse(jpeg);
    r.interim100 = true;
    QTest::newRow("100 then 200") << r << QString();
    r = jpegResponse(jpeg);
    r.status = 203;
    r.reason = "Non-Authoritative Information";
    QTest::newRow("other 2xx") << r << QString();

    r = jpegResponse(jpeg);
    r.status = 404;
    r.reason = "Not Found";
    QTest::newRow("404 with JPEG body") << r << u"the server answered with status 404"_s;
    r = jpegResponse(jpeg);
    r.status = 302;
    r.reason = "Found";
    r.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere.jpg")));
    QTest::newRow("302 redirect") << r << u"a redirect, not followed"_s;
    r.status = 301;
    r.reason = "Moved Permanently";
    QTest::newRow("301 redirect") << r << u"a redirect, not followed"_s;
    r.status = 200;
    r.reason = "OK";
    QTest::newRow("200 with Location") << r << u"a redirect, not followed"_s;
    QTest::newRow("HTML at a .jpg address") << HttpServer::html("<html>not a picture</html>")
                                            << u"not a JPEG picture"_s;
    QTest::newRow("empty body") << jpegResponse(QByteArray()) << u"not a JPEG picture"_s;
    r = jpegResponse(jpeg);
    r.cutBodyAfter = int(jpeg.size() - 10);
    QTest::newRow("body cut short") << r << u"the body was cut short"_s;
    r.resetMidBody = true;
    QTest::newRow("connection reset mid body") << r << u"the body was cut short"_s;
    r = jpegResponse(jpeg);
    r.framing = Response::Framing::Chunked;
    r.omitLastChunk = true;
    QTest::newRow("chunked without last chunk") << r << u"the body was cut short"_s;
    r = Response();
    r.neverAnswer = true;
    r.closeAfter = true;
    QTest::newRow("closed without an answer") << r << u"the server could not be reached"_s;
}

void TestCaptureJob::answers()
{
    QFETCH(Response, response);
    QFETCH(QString, reason);
    m_server->route("/p.jpg", response);

    QVERIFY(run({url(u"/p.jpg"_s)}));
    if (reason.isEmpty()) {
        QCOMPARE(filesInFolder(), QStringList(QFileInfo(savedName(u"/p.jpg"_s)).fileName()));
        QCOMPARE(fileBytes(savedName(u"/p.jpg"_s)), response.body);
    } else {
        QCOMPARE(filesInFolder(), QStringList());
    }
    // Renamed whatever the answer, and told why.
    QCOMPARE(m_entries, QStringList(QFileInfo(savedName(u"/p.jpg"_s)).fileName()));
    const PictureOutcome outcome = m_outcomes.value(0);
    QCOMPARE(outcome.fileName, m_entries.constFirst());
    QCOMPARE(outcome.saved, reason.isEmpty());
    QVERIFY2(outcome.reason.startsWith(reason), qPrintable(outcome.reason));
    QCOMPARE(outcome.size, reason.isEmpty() ? response.body.size() : 0);
}

void TestCaptureJob::unreachableServersAreNamed_data()
{
    QTest::addColumn<bool>("tls");   // a server whose certificate nobody trusts; else none at all
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing listening") << false << u"the server could not be reached ("_s;
    QTest::newRow("untrusted certificate") << true << u"the certificate was not trusted"_s;
}

void TestCaptureJob::unreachableServersAreNamed()
{
    QFETCH(bool, tls);
    QFETCH(QString, reason);
    QString address;
    HttpServer secure;
    if (tls) {
        const QSslConfiguration configuration = HttpServer::tls(QStringLiteral(TESSAVO_UNTRUSTED_CERT),
                                                                QStringLiteral(TESSAVO_UNTRUSTED_KEY));
        QVERIFY(!configuration.privateKey().isNull());
        QVERIFY(secure.listen(configuration));
        secure.route("/p.jpg", jpegResponse(makeJpeg()));
        address = secure.url(u"/p.jpg"_s).toString();
    } else {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        address = u"http://127.0.0.1:%1/p.jpg"_s.arg(probe.serverPort());
    }   // closed again when probe goes

    QVERIFY(run({address}));
    QCOMPARE(filesInFolder(), QStringList());
    QVERIFY(!m_outcomes.value(0).saved);
    QVERIFY2(m_outcomes.value(0).reason.startsWith(reason), qPrintable(m_outcomes.value(0).reason));
}

void TestCaptureJob::entriesAreRenamedInPlace()
{
    const QByteArray jpeg = makeJpeg();
    m_server->route("/a.JPG", jpegResponse(jpeg));
    m_server->route("/b.jpeg", jpegResponse(jpeg));
    const QStringList addresses{url(u"/a.JPG"_s), url(u"/x.gif"_s), url(u"/a.jpg?size=2"_s),
                                url(u"/missing.jpg"_s), url(u"/b.jpeg"_s)};
    QVERIFY(run(addresses));

    QCOMPARE(m_entries, QStringList({QFileInfo(savedName(u"/a.JPG"_s)).fileName(), addresses.at(1),
                                     addresses.at(2),
                                     QFileInfo(savedName(u"/missing.jpg"_s)).fileName(),
                                     QFileInfo(savedName(u"/b.jpeg"_s)).fileName()}));
    // Skipped addresses are never asked for.
    QList<QByteArray> targets = m_server->requestTargets();
    std::sort(targets.begin(), targets.end());   // fetched side by side, in any order
    QCOMPARE(targets, QList<QByteArray>({"/a.JPG", "/b.jpeg", "/missing.jpg"}));
    QCOMPARE(filesInFolder().size(), 2);
}

void TestCaptureJob::failedDownloadLeavesExistingFileUntouched()
{
    const QString existing = savedName(u"/p.jpg"_s);
    QVERIFY(writeFile(existing, "the picture saved last time"));
    Response cut = jpegResponse(makeJpeg(64, 64));
    cut.cutBodyAfter = 400;
    m_server->route("/p.jpg", cut);

    QVERIFY(run({url(u"/p.jpg"_s)}));
    QCOMPARE(fileBytes(existing), QByteArray("the picture saved last time"));
    QCOMPARE(filesInFolder().size(), 1);
}

void TestCaptureJob::sameNameLaterWins()
{
    // "/a/b.jpg" and "/ab.jpg" lose their slashes to the same name.
    const QByteArray first = makeJpeg(8, 8, 1);
    const QByteArray second = makeJpeg(8, 8, 2);
    QVERIFY(first != second);
    m_server->route("/a/b.jpg", jpegResponse(first));
    m_server->route("/ab.jpg", jpegResponse(second));

    QVERIFY(run({url(u"/a/b.jpg"_s), url(u"/ab.jpg"_s)}));
    QCOMPARE(filesInFolder().size(), 1);
    QCOMPARE(fileBytes(savedName(u"/ab.jpg"_s)), second);
}

void TestCaptureJob::folderTextIsAPlainPrefix()
{
    const QByteArray jpeg = makeJpeg();
    m_server->route("/p.jpg", jpegResponse(jpeg));
    QVERIFY(QDir(m_dir->path()).mkdir(u"pics"_s));

    // No separator is added: the picture lands beside "pics", its name starting with it.
    QVERIFY(run({url(u"/p.jpg"_s)}, m_dir->filePath(u"pics"_s)));
    const QString expected = u"pics"_s + QFileInfo(savedName(u"/p.jpg"_s)).fileName();
    QCOMPARE(filesInFolder(), QStringList(expected));
    QCOMPARE(fileBytes(m_dir->filePath(expected)), jpeg);
}

void TestCaptureJob::folderIsAskedForEveryPicture()
{
    // One more picture than may be fetched at once from one host: the last
    // starts only when another has come, after the user typed another folder.
    const QByteArray jpeg = makeJpeg();
    QStringList addresses;
    for (int i = 0; i <= TransferSlots::MaxPerHost; ++i) {
        const QString path = u"/%1.jpg"_s.arg(i);
        Response held = jpegResponse(jpeg);
        held.held = true;
        m_server->route(path.toUtf8(), held);
        addresses.append(url(path));
    }
    QVERIFY(QDir(m_dir->path()).mkdir(u"later"_s));

    QString folder = m_dir->path() + u'/';
    CaptureJob job(m_client, addresses, [&folder] { return folder; });
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    folder = m_dir->filePath(u"later/"_s);   // the user types another folder
    m_server->release("/0.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    for (int i = 1; i <= TransferSlots::MaxPerHost; ++i)
        m_server->release(u"/%1.jpg"_s.arg(i).toUtf8());
    QVERIFY(finished.wait(JobTimeout));

    for (int i = 0; i < TransferSlots::MaxPerHost; ++i)
        QVERIFY(QFile::exists(savedName(u"/%1.jpg"_s.arg(i))));
    const QString last = QFileInfo(savedName(u"/%1.jpg"_s.arg(TransferSlots::MaxPerHost))).fileName();
    QVERIFY(QFile::exists(m_dir->filePath(u"later/"_s) + last));
}

void TestCaptureJob::missingFolderStopsTheJob()
{
    const QByteArray jpeg = makeJpeg();
    m_server->route("/1.jpg", jpegResponse(jpeg));
    m_server->route("/2.jpg", jpegResponse(jpeg));
    const QString missing = m_dir->filePath(u"missing/"_s);
    const QStringList addresses{url(u"/1.jpg"_s), url(u"/2.jpg"_s)};

    m_entries = addresses;
    CaptureJob job(m_client, addresses, [missing] { return missing; });
    connect(&job, &CaptureJob::entryRewritten, this,
            [this](int index, const PictureOutcome &outcome) { m_entries[index] = outcome.fileName; });
    QSignalSpy failed(&job, &CaptureJob::saveFailed);
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    QVERIFY(failed.wait(JobTimeout));

    QCOMPARE(failed.constFirst().at(0).toString(), missing + QFileInfo(savedName(u"/1.jpg"_s)).fileName());
    QVERIFY(!failed.constFirst().at(1).toString().isEmpty());   // the system's reason
    QTest::qWait(300);
    QCOMPARE(finished.count(), 0);
    // Later entries may have been asked for, but are neither saved nor renamed.
    QCOMPARE(m_entries.at(1), addresses.at(1));
    QCOMPARE(filesInFolder(), QStringList());
}

void TestCaptureJob::folderMadeDuringTheDownloadTakesThePicture_data()
{
    QTest::addColumn<qint64>("memoryLimit");
    QTest::addColumn<bool>("saved");

    QTest::newRow("picture within the memory limit") << TransferSlots::DefaultMemoryLimit << true;
    // A body beyond what may be held fails like any other download.
    QTest::newRow("picture over the memory limit") << qint64(1000) << false;
}

void TestCaptureJob::folderMadeDuringTheDownloadTakesThePicture()
{
    QFETCH(qint64, memoryLimit);
    QFETCH(bool, saved);
    // The picture cannot go to disk as it comes, so it is held and saved at the end.
    const QByteArray jpeg = makeNoiseJpeg();
    QVERIFY(jpeg.size() > 1000);
    m_server->route("/1.jpg", jpegResponse(jpeg));
    const QString later = m_dir->filePath(u"later/"_s);
    connect(m_server, &HttpServer::requestReceived, this, [&] { QDir().mkpath(later); });

    CaptureJob job(m_client, {url(u"/1.jpg"_s)}, [later] { return later; });
    TransferSlots slots;
    slots.setMemoryLimit(memoryLimit);
    job.setTransferSlots(&slots);
    QSignalSpy failed(&job, &CaptureJob::saveFailed);
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    QVERIFY(finished.wait(JobTimeout));
    QCOMPARE(failed.count(), 0);
    const QString path = later + QFileInfo(savedName(u"/1.jpg"_s)).fileName();
    QCOMPARE(QFile::exists(path), saved);
    if (saved)
        QCOMPARE(fileBytes(path), jpeg);
}

void TestCaptureJob::memoryLimitHoldsForEveryJobTogether()
{
    // The page being saved and the page fetched ahead, both into a missing
    // folder: room for one picture in memory, not for both.
    const QByteArray jpeg = makeNoiseJpeg();
    m_server->route("/1.jpg", jpegResponse(jpeg));
    m_server->route("/2.jpg", jpegResponse(jpeg));
    const QString missing = m_dir->filePath(u"missing/"_s);
    TransferSlots slots;
    slots.setMemoryLimit(jpeg.size() * 3 / 2);
    CaptureJob current(m_client, {url(u"/1.jpg"_s)}, [missing] { return missing; });
    CaptureJob ahead(m_client, {url(u"/2.jpg"_s)}, [missing] { return missing; });
    current.setTransferSlots(&slots);
    ahead.setTransferSlots(&slots);
    QHash<const CaptureJob *, PictureOutcome> outcomes;
    for (CaptureJob *job : {&current, &ahead})
        connect(job, &CaptureJob::entryRewritten, this,
                [&outcomes, job](int, const PictureOutcome &outcome) { outcomes.insert(job, outcome); });

    ahead.prefetch();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestTargets().size(), 1, JobTimeout);
    QTest::qWait(200);   // held in memory whole
    QSignalSpy currentFinished(&current, &CaptureJob::finished);
    current.start();
    QVERIFY(currentFinished.wait(JobTimeout));
    QVERIFY(!outcomes.value(&current).saved);
    QCOMPARE(outcomes.value(&current).reason, u"too large to hold in memory while the folder took no file"_s);

    // The picture held ahead is saved once the folder is there.
    QVERIFY(QDir().mkpath(missing));
    QSignalSpy aheadFinished(&ahead, &CaptureJob::finished);
    ahead.start();
    QVERIFY(aheadFinished.count() == 1 || aheadFinished.wait(JobTimeout));
    QVERIFY(outcomes.value(&ahead).saved);
    QCOMPARE(fileBytes(missing + QFileInfo(savedName(u"/2.jpg"_s)).fileName()), jpeg);
}

void TestCaptureJob::folderInTheWayIsSkipped()
{
    // Only this picture's name is at fault: skipped like a failed download.
    const QByteArray jpeg = makeJpeg();
    m_server->route("/1.jpg", jpegResponse(jpeg));
    m_server->route("/2.jpg", jpegResponse(jpeg));
    QVERIFY(QDir().mkpath(savedName(u"/1.jpg"_s) + u"/inside"_s));

    QVERIFY(run({url(u"/1.jpg"_s), url(u"/2.jpg"_s)}));
    QVERIFY(QFileInfo(savedName(u"/1.jpg"_s) + u"/inside"_s).isDir());
    QCOMPARE(fileBytes(savedName(u"/2.jpg"_s)), jpeg);
    QCOMPARE(m_entries, QStringList({QFileInfo(savedName(u"/1.jpg"_s)).fileName(),
                                     QFileInfo(savedName(u"/2.jpg"_s)).fileName()}));
}

void TestCaptureJob::nameTheFileSystemRefusesIsSkipped()
{
    // As on a USB stick: FAT refuses the "?" at the rename, after the
    // temporary file was written. Other names still save.
    const QByteArray jpeg = makeJpeg();
    m_server->route("/image.php?id=5&f=a.jpg", jpegResponse(jpeg));
    m_server->route("/2.jpg", jpegResponse(jpeg));
    const RefusedNames fat(EINVAL);

    QVERIFY(run({url(u"/image.php?id=5&f=a.jpg"_s), url(u"/2.jpg"_s)}));
    QVERIFY(!m_outcomes.value(0).saved);
    QCOMPARE(m_outcomes.value(0).reason, u"it could not be saved: Invalid argument"_s);
    QCOMPARE(filesInFolder(), QStringList(QFileInfo(savedName(u"/2.jpg"_s)).fileName()));
    QCOMPARE(fileBytes(savedName(u"/2.jpg"_s)), jpeg);
}

void TestCaptureJob::overlongNameIsSavedShortened()
{
    const QByteArray jpeg = makeJpeg();
    const QString path = u"/"_s + QString(300, u'\u00e9') + u".jpeg"_s;   // 600 bytes of UTF-8
    // libcurl sends the address percent-encoded, in lower case.
    m_server->route(path.toUtf8().toPercentEncoding("/.").toLower(), jpegResponse(jpeg));

    QVERIFY(run({url(path)}));
    QCOMPARE(filesInFolder().size(), 1);
    const QString name = filesInFolder().constFirst();
    QVERIFY(name.toUtf8().size() <= 255);
    QVERIFY(name.endsWith(u".jpeg"_s));
    QCOMPARE(fileBytes(m_dir->filePath(name)), jpeg);
    QCOMPARE(m_entries, QStringList(name));
}

void TestCaptureJob::cancelStopsAtOnce()
{
    // Several on their way, one already come and waiting for its turn.
    QStringList paths;
    for (int i = 0; i < 8; ++i)
        paths.append(u"/%1.jpg"_s.arg(i));
    const QStringList addresses = serveHeld(paths);

    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    QSignalSpy rewritten(&job, &CaptureJob::entryRewritten);
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    m_server->release("/1.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    job.cancel();
    // Every transfer is dropped at once.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 0, JobTimeout);
    for (const QString &path : paths)
        m_server->release(path.toUtf8());
    QTest::qWait(500);
    QCOMPARE(rewritten.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_server->requestTargets().size(), TransferSlots::MaxPerHost + 1);
    QCOMPARE(filesInFolder(), QStringList());
}

void TestCaptureJob::commitsInListOrderWhateverTheArrival_data()
{
    QTest::addColumn<QStringList>("paths");     // in list order
    QTest::addColumn<QStringList>("arrival");   // the order the server answers in
    QTest::addColumn<QString>("winner");        // whose bytes each file ends with: the lowest of its name

    QTest::newRow("reverse order") << QStringList({u"/1.jpg"_s, u"/2.jpg"_s, u"/3.jpg"_s, u"/4.jpg"_s})
                                   << QStringList({u"/4.jpg"_s, u"/3.jpg"_s, u"/2.jpg"_s, u"/1.jpg"_s})
                                   << QString();
    // "/a/b.jpg" and "/ab.jpg" lose their slashes to one name.
    QTest::newRow("one name, the lower one first") << QStringList({u"/a/b.jpg"_s, u"/ab.jpg"_s})
                                                   << QStringList({u"/ab.jpg"_s, u"/a/b.jpg"_s})
                                                   << u"/ab.jpg"_s;
}

void TestCaptureJob::commitsInListOrderWhateverTheArrival()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, arrival);
    QFETCH(QString, winner);

    const QStringList addresses = serveHeld(paths);
    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    QList<int> rewritten;
    connect(&job, &CaptureJob::entryRewritten, this, [&](int index) { rewritten.append(index); });
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), int(paths.size()), JobTimeout);

    for (const QString &path : arrival) {
        const bool first = path == paths.constFirst();
        m_server->release(path.toUtf8());
        // Nothing is saved or renamed before the first entry's turn.
        if (!first) {
            QTest::qWait(100);
            QCOMPARE(rewritten, QList<int>());
            QCOMPARE(filesInFolder(), QStringList());
        }
    }
    QVERIFY(finished.wait(JobTimeout));
    QList<int> inOrder;
    for (int i = 0; i < paths.size(); ++i)
        inOrder.append(i);
    QCOMPARE(rewritten, inOrder);
    for (const QString &path : paths) {
        const QString &bytesOf = winner.isEmpty() ? path : winner;
        QCOMPARE(fileBytes(savedName(path)), m_served.value(bytesOf));
    }
}

void TestCaptureJob::failedSaveInTheMiddleStopsTheRest()
{
    // The second picture does not fit on the disk; the two below it are still
    // on their way when its turn comes.
    const QStringList addresses = serveHeld({u"/1.jpg"_s, u"/big.jpg"_s, u"/3.jpg"_s, u"/4.jpg"_s});
    const QByteArray big = makeNoiseJpeg(400);
    constexpr rlim_t DiskRoom = 64 * 1024;
    QVERIFY(big.size() > qsizetype(DiskRoom));
    m_server->route("/big.jpg", jpegResponse(big));

    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    QList<int> rewritten;
    connect(&job, &CaptureJob::entryRewritten, this, [&](int index) { rewritten.append(index); });
    QSignalSpy failed(&job, &CaptureJob::saveFailed);
    QSignalSpy finished(&job, &CaptureJob::finished);
    FileSizeLimit disk;
    disk.set(DiskRoom);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 3, JobTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/big.jpg"), JobTimeout);
    QTest::qWait(200);   // the big one has come, or failed to be written
    m_server->release("/1.jpg");
    QVERIFY(failed.wait(JobTimeout));
    disk.lift();

    QCOMPARE(failed.constFirst().at(0).toString(), savedName(u"/big.jpg"_s));
    QCOMPARE(failed.constFirst().at(1).toString(), u"File too large"_s);
    QCOMPARE(rewritten, QList<int>({0, 1}));
    // The others were dropped at once: nothing below is saved, nothing is left.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 0, JobTimeout);
    m_server->release("/3.jpg");
    m_server->release("/4.jpg");
    QTest::qWait(300);
    QCOMPARE(rewritten, QList<int>({0, 1}));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(filesInFolder(), QStringList(QFileInfo(savedName(u"/1.jpg"_s)).fileName()));
}

void TestCaptureJob::transfersPerHostAreLimited()
{
    HttpServer other;
    QVERIFY(other.listen());
    // Ten pictures from each of two hosts, taking turns in the list.
    QStringList addresses;
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        const QString path = u"/%1.jpg"_s.arg(i);
        paths.append(path);
        addresses.append(serveHeld({path}).constFirst());
        addresses.append(serveHeld({path}, &other).constFirst());
    }

    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    // Both hosts at once, each up to its limit and no further.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(other.heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    QTest::qWait(300);
    QCOMPARE(m_server->requestTargets().size(), TransferSlots::MaxPerHost);
    QCOMPARE(other.requestTargets().size(), TransferSlots::MaxPerHost);

    for (const QString &path : paths) {
        m_server->release(path.toUtf8());
        other.release(path.toUtf8());
    }
    QVERIFY(finished.wait(JobTimeout));
    QCOMPARE(filesInFolder().size(), 20);
    for (const HttpServer *server : {static_cast<const HttpServer *>(m_server), static_cast<const HttpServer *>(&other)}) {
        QCOMPARE(server->requestTargets().size(), 10);
        QVERIFY2(server->peakOpenConnectionCount() <= TransferSlots::MaxPerHost,
                 qPrintable(QString::number(server->peakOpenConnectionCount())));
    }
}

void TestCaptureJob::prefetchedPicturesWaitForStart_data()
{
    QTest::addColumn<bool>("started");   // else cancelled
    QTest::newRow("started") << true;
    QTest::newRow("cancelled") << false;
}

void TestCaptureJob::prefetchedPicturesWaitForStart()
{
    QFETCH(bool, started);
    const QStringList addresses = serveHeld({ u"/a.jpg"_s, u"/b.jpg"_s });
    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    QSignalSpy rewritten(&job, &CaptureJob::entryRewritten);
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.prefetch();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 2, JobTimeout);
    m_server->release("/b.jpg");
    m_server->release("/a.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 0, JobTimeout);
    QTest::qWait(300);
    // Come, and waiting in temporary files: nothing saved, nothing told.
    QCOMPARE(rewritten.count(), 0);
    QVERIFY(!QFile::exists(savedName(u"/a.jpg"_s)));
    QVERIFY(!QFile::exists(savedName(u"/b.jpg"_s)));

    if (!started) {
        job.cancel();
        QCOMPARE(filesInFolder(), QStringList());
        QCOMPARE(rewritten.count(), 0);
        return;
    }
    job.start();
    QVERIFY(finished.count() == 1 || finished.wait(JobTimeout));
    QCOMPARE(rewritten.count(), 2);
    QCOMPARE(rewritten.at(0).at(0).toInt(), 0);
    QCOMPARE(fileBytes(savedName(u"/a.jpg"_s)), m_served.value(u"/a.jpg"_s));
    QCOMPARE(fileBytes(savedName(u"/b.jpg"_s)), m_served.value(u"/b.jpg"_s));
    QCOMPARE(filesInFolder().size(), 2);
    QCOMPARE(m_server->requestTargets().size(), 2);   // fetched once
}

void TestCaptureJob::earlierJobTakesFreedSlotsFirst()
{
    QStringList firstPaths;
    for (int i = 0; i < TransferSlots::MaxPerHost + 2; ++i)
        firstPaths.append(u"/first%1.jpg"_s.arg(i));
    const QStringList first = serveHeld(firstPaths);
    const QStringList next = serveHeld({ u"/next0.jpg"_s, u"/next1.jpg"_s });

    TransferSlots slots;
    CaptureJob current(m_client, first, [this] { return m_dir->path() + u'/'; });
    CaptureJob ahead(m_client, next, [this] { return m_dir->path() + u'/'; });
    current.setTransferSlots(&slots);
    ahead.setTransferSlots(&slots);
    QSignalSpy currentFinished(&current, &CaptureJob::finished);
    QSignalSpy aheadFinished(&ahead, &CaptureJob::finished);
    current.start();
    ahead.prefetch();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    QTest::qWait(200);
    QCOMPARE(m_server->requestTargets().size(), TransferSlots::MaxPerHost);   // the slots are shared

    // Freed slots go to the current job's last two, only then to the job ahead.
    for (int i = 0; i < 3; ++i) {
        m_server->release(firstPaths.at(i).toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    }
    const QList<QByteArray> log = m_server->requestTargets();
    QCOMPARE(log.size(), TransferSlots::MaxPerHost + 3);
    for (int i = 0; i < log.size() - 1; ++i)
        QVERIFY2(log.at(i).startsWith("/first"), log.join(' ').constData());
    QCOMPARE(log.constLast(), QByteArray("/next0.jpg"));

    for (const QString &path : firstPaths + QStringList({ u"/next0.jpg"_s, u"/next1.jpg"_s }))
        m_server->release(path.toUtf8());
    QVERIFY(currentFinished.count() == 1 || currentFinished.wait(JobTimeout));
    ahead.start();
    QVERIFY(aheadFinished.count() == 1 || aheadFinished.wait(JobTimeout));
    QCOMPARE(filesInFolder().size(), firstPaths.size() + 2);
    QVERIFY2(m_server->peakOpenConnectionCount() <= TransferSlots::MaxPerHost,
             qPrintable(QString::number(m_server->peakOpenConnectionCount())));
}

void TestCaptureJob::freedSlotGoesToThisPageOnceItsPicturesMoveOn()
{
    // The first picture is slow; every other one of the page's window of
    // pictures has come and waits for it. The one after the window may be
    // fetched only once the first is saved, with the slot the first leaves.
    const QStringList rest = [] {
        QStringList paths;
        for (int i = 1; i <= CaptureJob::MaxAhead; ++i)
            paths.append(u"/c%1.jpg"_s.arg(i));
        return paths;
    }();
    QStringList addresses = serveHeld({ u"/c0.jpg"_s });
    for (const QString &path : rest) {
        m_server->route(path.toUtf8(), jpegResponse(makeJpeg(8, 8)));
        addresses.append(url(path));
    }
    const QStringList next = serveHeld({ u"/a0.jpg"_s, u"/a1.jpg"_s, u"/a2.jpg"_s, u"/a3.jpg"_s, u"/a4.jpg"_s,
                                         u"/a5.jpg"_s, u"/a6.jpg"_s });

    TransferSlots slots;
    CaptureJob current(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    CaptureJob ahead(m_client, next, [this] { return m_dir->path() + u'/'; });
    current.setTransferSlots(&slots);
    ahead.setTransferSlots(&slots);
    QSignalSpy currentFinished(&current, &CaptureJob::finished);
    current.start();
    ahead.prefetch();
    const QByteArray last = rest.constLast().toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains(rest.at(rest.size() - 2).toUtf8()), JobTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    QVERIFY(!m_server->requestTargets().contains(last));

    m_server->release("/c0.jpg");
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains(last), JobTimeout);
    QVERIFY(currentFinished.count() == 1 || currentFinished.wait(JobTimeout));
    const QList<QByteArray> log = m_server->requestTargets();
    QVERIFY2(!log.contains("/a5.jpg") || log.indexOf("/a5.jpg") > log.indexOf(last), log.join(' ').constData());
    QCOMPARE(filesInFolder().size(), addresses.size());
}

QTEST_GUILESS_MAIN(TestCaptureJob)
#include "tst_capturejob.moc"
