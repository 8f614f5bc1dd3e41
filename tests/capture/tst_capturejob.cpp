#include "capturejob.h"
#include "refererpolicy.h"
#include "curlmultidriver.h"
#include "httpclient.h"
#include "httpserver.h"
#include "jpegfixture.h"
#include "networkattempts.h"
#include "proxyenvironment.h"
#include "filesizelimit.h"
#include "refusednames.h"
#include "runtesting.h"
#include "transferslots.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTest>

Q_DECLARE_METATYPE(HttpServer::Response)
Q_DECLARE_METATYPE(HttpServer::Handler)

#include <algorithm>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int JobTimeout = 20000;
// In place of the 1, 2 and 4 s before asking again, and the 30 s without a byte.
const QList<int> ShortWaits{ 50, 100, 200 };
constexpr int ShortStallMs = 300;

using Response = HttpServer::Response;

// The picture with a whole other picture in a header segment right after
// its start marker, as a camera puts its thumbnail into the Exif segment.
QByteArray withThumbnail(const QByteArray &jpeg, const QByteArray &thumbnail)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + thumbnail;
    const int length = int(payload.size()) + 2;
    return jpeg.left(2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + payload + jpeg.mid(2);
}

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
    void pictureCutBeforeItsEndIsSavedIncomplete_data();
    void pictureCutBeforeItsEndIsSavedIncomplete();
    void entriesAreRenamedInPlace();
    void failedDownloadLeavesExistingFileUntouched();
    void entriesOfOneFileName_data();
    void entriesOfOneFileName();
    void folderTextIsAPlainPrefix();
    void folderIsAskedForEveryPicture();
    void missingFolderStopsTheJob();
    void folderMadeDuringTheDownloadTakesThePicture_data();
    void folderMadeDuringTheDownloadTakesThePicture();
    void memoryLimitHoldsForEveryJobTogether();
    void folderInTheWayIsSkipped();
    void nameTheFileSystemRefusesIsSkipped();
    void overlongNameIsSavedShortened_data();
    void overlongNameIsSavedShortened();
    void nameRefusedAsTooLongIsShortenedOrPauses_data();
    void nameRefusedAsTooLongIsShortenedOrPauses();
    void cancelStopsAtOnce();
    void commitsInListOrderWhateverTheArrival_data();
    void commitsInListOrderWhateverTheArrival();
    void failedSaveInTheMiddleStopsTheRest();
    void transfersPerHostAreLimited();
    void prefetchedPicturesWaitForStart_data();
    void prefetchedPicturesWaitForStart();
    void earlierJobTakesFreedSlotsFirst();
    void jobSavingTakesFreedSlotsBeforeJobsFetchingAhead();
    void freedSlotGoesToThisPageOnceItsPicturesMoveOn();

    void waitsBeforeAskingAgainAreAtLeastTheTold();
    void passingFailuresAreAskedAgain_data();
    void passingFailuresAreAskedAgain();
    void otherFailuresAreAskedOnce_data();
    void otherFailuresAreAskedOnce();
    void refererFollowsTheEnginesPolicy_data();
    void refererFollowsTheEnginesPolicy();
    void refusedPictureIsAskedAgainWithThePageAsReferer_data();
    void refusedPictureIsAskedAgainWithThePageAsReferer();
    void hostThatAsksToWaitGetsNoNewTransfer();
    void hostThatAsksForALongerWaitIsAskedNoMore_data();
    void hostThatAsksForALongerWaitIsAskedNoMore();
    void pictureThatWouldNotEndFailsAndTheOneBelowIsSaved_data();
    void pictureThatWouldNotEndFailsAndTheOneBelowIsSaved();
    void failedPictureGivesItsDiskSpaceBackAtOnce_data();
    void failedPictureGivesItsDiskSpaceBackAtOnce();
    void hostThatCannotBeReachedIsAskedByOnePicture_data();
    void hostThatCannotBeReachedIsAskedByOnePicture();

private:
    // Serves a held picture (answered when released) at each path, each its own bytes.
    QStringList serveHeld(const QStringList &paths, HttpServer *server = nullptr);
    // The host's slots full: /first.jpg answered first, then with a picture;
    // held pictures at busyPaths() in the others; then /last.jpg, which
    // waits for a slot.
    QStringList hostFullBehind(const HttpServer::Response &first);
    static QStringList busyPaths();
    // "/<name><i>.jpg" for i from first up to before end.
    static QStringList numberedPaths(const QString &name, int first, int end);
    // Runs a job over the addresses of page into m_dir, waiting ShortWaits
    // before asking again; false if it did not finish.
    bool run(const QStringList &addresses, const QString &folder = QString(), const QUrl &page = QUrl());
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
    QByteArray m_browserUserAgent;         // told to the job by run(), unless empty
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
    m_browserUserAgent.clear();
}

void TestCaptureJob::cleanup()
{
    delete m_client;
    delete m_driver;
    delete m_server;
    delete m_dir;
}

bool TestCaptureJob::run(const QStringList &addresses, const QString &folder, const QUrl &page)
{
    const QString prefix = folder.isNull() ? m_dir->path() + u'/' : folder;
    m_entries = addresses;
    m_outcomes.clear();
    CaptureJob job(m_client, addresses, [prefix] { return prefix; });
    job.setPage(page);
    if (!m_browserUserAgent.isEmpty())
        job.setBrowserUserAgent(m_browserUserAgent);
    job.retryRule().setWaits(ShortWaits);
    connect(&job, &CaptureJob::entryRewritten, this, [this](int index, const PictureOutcome &outcome) {
        m_entries[index] = outcome.fileName;
        m_outcomes.insert(index, outcome);
    });
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    return finished.count() == 1 || finished.wait(JobTimeout);
}

QStringList TestCaptureJob::busyPaths()
{
    return numberedPaths(u"busy"_s, 1, TransferSlots::MaxPerHost);
}

QStringList TestCaptureJob::numberedPaths(const QString &name, int first, int end)
{
    QStringList paths;
    for (int i = first; i < end; ++i)
        paths.append(u"/%1%2.jpg"_s.arg(name).arg(i));
    return paths;
}

QStringList TestCaptureJob::hostFullBehind(const HttpServer::Response &first)
{
    m_server->route("/first.jpg", HttpServer::inTurn({first, jpegResponse(makeJpeg())}));
    QStringList addresses = QStringList(url(u"/first.jpg"_s)) + serveHeld(busyPaths());
    m_server->route("/last.jpg", jpegResponse(makeJpeg(8, 8, 9)));
    addresses.append(url(u"/last.jpg"_s));
    return addresses;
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

void TestCaptureJob::pictureCutBeforeItsEndIsSavedIncomplete_data()
{
    QTest::addColumn<QByteArray>("body");   // served whole, its length announced
    QTest::addColumn<bool>("incomplete");
    const QByteArray picture = makeNoiseJpeg(64);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray progressive = makeProgressiveJpeg(image);
    const QByteArray thumbnailed = withThumbnail(picture, makeJpeg(8, 8));

    QTest::newRow("whole") << picture << false;
    QTest::newRow("data after its end marker") << picture + QByteArray(3000, '\x55') + makeJpeg(8, 8) << false;
    QTest::newRow("cut in its compressed data") << picture.left(picture.size() / 2) << true;
    QTest::newRow("cut just before its end marker") << picture.left(picture.size() - 2) << true;
    QTest::newRow("progressive, whole") << progressive << false;
    QTest::newRow("progressive, cut before its last scan")
            << progressive.left(progressive.lastIndexOf("\xFF\xDA")) << true;
    // The thumbnail's end marker is not the picture's.
    QTest::newRow("a thumbnail in its header, whole") << thumbnailed << false;
    QTest::newRow("a thumbnail in its header, cut after it") << thumbnailed.left(thumbnailed.size() * 3 / 4) << true;
}

void TestCaptureJob::pictureCutBeforeItsEndIsSavedIncomplete()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, incomplete);
    m_server->route("/p.jpg", jpegResponse(body));
    QVERIFY(run({ url(u"/p.jpg"_s) }));
    const PictureOutcome outcome = m_outcomes.value(0);
    // What the server sent, as it sent it.
    QVERIFY2(outcome.saved, qPrintable(outcome.reason));
    QCOMPARE(fileBytes(savedName(u"/p.jpg"_s)), body);
    QCOMPARE(outcome.incomplete, incomplete);
    QCOMPARE(outcome.description(),
             u"Saved: %1 bytes."_s.arg(QLocale().toString(body.size()))
                     + (incomplete ? u"\nIncomplete: its data ends before the end of the picture."_s : QString()));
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

void TestCaptureJob::entriesOfOneFileName_data()
{
    QTest::addColumn<QStringList>("paths");        // in list order; "/missing..." is not there
    QTest::addColumn<QStringList>("asked");        // sorted
    QTest::addColumn<QString>("winner");           // whose bytes the first entry's file holds; "" none
    QTest::addColumn<QList<int>>("replacedOther"); // entries whose save replaced another picture

    // "/a/b.jpg" and "/ab.jpg" lose their slashes to the same name.
    QTest::newRow("two addresses of one name, the lower wins")
            << QStringList({u"/a/b.jpg"_s, u"/ab.jpg"_s}) << QStringList({u"/a/b.jpg"_s, u"/ab.jpg"_s}) << u"/ab.jpg"_s
            << QList<int>({1});
    QTest::newRow("one address listed again, fetched once")
            << QStringList({u"/a.jpg"_s, u"/b.jpg"_s, u"/a.jpg"_s, u"/a.jpg"_s})
            << QStringList({u"/a.jpg"_s, u"/b.jpg"_s}) << u"/a.jpg"_s << QList<int>();
    // Its bytes are wanted again once another has replaced them.
    QTest::newRow("listed again after another address of its name")
            << QStringList({u"/a/b.jpg"_s, u"/ab.jpg"_s, u"/a/b.jpg"_s})
            << QStringList({u"/a/b.jpg"_s, u"/a/b.jpg"_s, u"/ab.jpg"_s}) << u"/a/b.jpg"_s << QList<int>({1, 2});
    QTest::newRow("a picture not saved, listed again") << QStringList({u"/missing.jpg"_s, u"/missing.jpg"_s})
                                                       << QStringList(u"/missing.jpg"_s) << QString() << QList<int>();
}

void TestCaptureJob::entriesOfOneFileName()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, asked);
    QFETCH(QString, winner);
    QFETCH(QList<int>, replacedOther);
    QHash<QString, QByteArray> served;
    QStringList addresses;
    for (const QString &path : paths) {
        if (!served.contains(path) && !path.startsWith(u"/missing"_s)) {
            served.insert(path, makeJpeg(8, 8, int(served.size()) + 1));
            m_server->route(path.toUtf8(), jpegResponse(served.value(path)));
        }
        addresses.append(url(path));
    }

    QVERIFY(run(addresses));
    QStringList targets;
    for (const QByteArray &target : sortedTargets(*m_server))
        targets.append(QString::fromLatin1(target));
    QCOMPARE(targets, asked);
    // Every entry is rewritten and marked as its address's picture was.
    QList<int> replacing;
    for (int i = 0; i < paths.size(); ++i) {
        const PictureOutcome outcome = m_outcomes.value(i);
        QCOMPARE(m_entries.at(i), QFileInfo(savedName(paths.at(i))).fileName());
        QCOMPARE(outcome.saved, served.contains(paths.at(i)));
        QCOMPARE(outcome.path, savedName(paths.at(i)));
        QCOMPARE(outcome.repeated, paths.indexOf(paths.at(i)) < i && !replacedOther.contains(i));
        if (outcome.replacedOther)
            replacing.append(i);
    }
    QCOMPARE(replacing, replacedOther);
    QCOMPARE(fileBytes(savedName(paths.constFirst())), served.value(winner));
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

void TestCaptureJob::overlongNameIsSavedShortened_data()
{
    QTest::addColumn<bool>("fat");   // says names may take 1530 bytes, and takes 255
    QTest::newRow("a file system that says what it takes") << false;
    QTest::newRow("FAT and exFAT") << true;
}

void TestCaptureJob::overlongNameIsSavedShortened()
{
    QFETCH(bool, fat);
    std::optional<RefusedNames> usbStick;
    if (fat)
        usbStick.emplace(255, 1530);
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

void TestCaptureJob::nameRefusedAsTooLongIsShortenedOrPauses_data()
{
    QTest::addColumn<QString>("lead");    // the folder text after its last "/"
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("refusals");    // of a name as too long
    QTest::addColumn<bool>("saved");      // under a shortened name; else the job pauses

    // A file system that takes fewer bytes than it says.
    QTest::newRow("taken shortened") << QString() << u"/"_s + QString(220, u'a') + u".jpg"_s << 1 << true;
    QTest::newRow("taken shortened after a lead") << u"pics-"_s << u"/"_s + QString(220, u'a') + u".jpg"_s << 1
                                                  << true;
    // No name fits after it: every picture's would be refused.
    QTest::newRow("a lead that leaves no room") << QString(300, u'l') << u"/a.jpg"_s << 1 << false;
    // One that says a name is too long, whatever its length.
    QTest::newRow("refused shortened too") << QString() << u"/image.php?f="_s + QString(200, u'a') + u".jpg"_s << 2
                                           << false;
    QTest::newRow("too short to shorten") << QString() << u"/image.php?id=5&f=a.jpg"_s << 1 << false;
}

void TestCaptureJob::nameRefusedAsTooLongIsShortenedOrPauses()
{
    QFETCH(QString, lead);
    QFETCH(QString, path);
    QFETCH(int, refusals);
    QFETCH(bool, saved);
    const bool lying = !path.contains(u'?');
    std::optional<RefusedNames> fileSystem;
    if (lying)
        fileSystem.emplace(200, 255);
    else
        fileSystem.emplace(ENAMETOOLONG);
    const QByteArray jpeg = makeJpeg();
    m_server->route(path.toUtf8(), jpegResponse(jpeg));
    m_server->route("/2.jpg", jpegResponse(jpeg));

    // A folder text relative to the current folder, which changes after the run.
    const QString current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const QString folder = QDir::currentPath() + u'/';
    const QStringList addresses{url(path), url(u"/2.jpg"_s)};
    CaptureJob job(m_client, addresses, [lead] { return lead; });
    QHash<int, PictureOutcome> outcomes;
    connect(&job, &CaptureJob::entryRewritten, this,
            [&](int index, const PictureOutcome &outcome) { outcomes.insert(index, outcome); });
    QSignalSpy failed(&job, &CaptureJob::saveFailed);
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    const bool ended = QTest::qWaitFor([&] { return !failed.isEmpty() || !finished.isEmpty(); }, JobTimeout);
    QVERIFY(QDir::setCurrent(current));
    QVERIFY(ended);

    QCOMPARE(fileSystem->refusals(), refusals);
    const PictureOutcome outcome = outcomes.value(0);
    QCOMPARE(outcome.saved, saved);
    QCOMPARE(outcome.shortened, refusals > 1 || saved);
    // The list names the file by its absolute path, shortened or not.
    QCOMPARE(outcome.path, folder + lead + outcome.fileName);
    if (saved) {
        QVERIFY(outcome.fileName.size() < 200);
        QVERIFY(outcome.fileName.endsWith(u".jpg"_s));
        QCOMPARE(fileBytes(outcome.path), jpeg);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(fileBytes(folder + lead + QFileInfo(savedName(u"/2.jpg"_s)).fileName()), jpeg);
        QCOMPARE(filesInFolder().size(), 2);
    } else {
        // Every picture would be refused alike: the run pauses, with the reason.
        QCOMPARE(outcome.reason, u"it could not be saved: File name too long"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.constFirst().at(1).toString(), u"File name too long"_s);
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(filesInFolder(), QStringList());
    }
}

void TestCaptureJob::cancelStopsAtOnce()
{
    // Several on their way, one already come and waiting for its turn.
    const QStringList paths = numberedPaths(QString(), 0, 8);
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
    const QStringList firstPaths = numberedPaths(u"first"_s, 0, TransferSlots::MaxPerHost + 2);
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

void TestCaptureJob::jobSavingTakesFreedSlotsBeforeJobsFetchingAhead()
{
    // A page far ahead took every slot before the nearer page ahead and the
    // page being saved joined.
    const QStringList laterPaths = numberedPaths(u"later"_s, 0, TransferSlots::MaxPerHost + 2);
    const QStringList later = serveHeld(laterPaths);
    const QStringList next = serveHeld({ u"/next0.jpg"_s, u"/next1.jpg"_s });
    const QStringList first = serveHeld({ u"/first0.jpg"_s, u"/first1.jpg"_s });

    TransferSlots slots;
    const auto folder = [this] { return m_dir->path() + u'/'; };
    CaptureJob farAhead(m_client, later, folder);
    CaptureJob ahead(m_client, next, folder);
    CaptureJob current(m_client, first, folder);
    for (CaptureJob *job : { &farAhead, &ahead, &current })
        job->setTransferSlots(&slots);
    QSignalSpy currentFinished(&current, &CaptureJob::finished);
    QSignalSpy aheadFinished(&ahead, &CaptureJob::finished);
    farAhead.prefetch();
    ahead.prefetch();
    current.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
    QTest::qWait(100);
    QCOMPARE(m_server->requestTargets().size(), TransferSlots::MaxPerHost);

    // Each freed slot goes to the one request it names here.
    const auto freedSlotGoesTo = [this](const QString &released, const QByteArray &asked) {
        m_server->release(released.toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost, JobTimeout);
        const QList<QByteArray> log = m_server->requestTargets();
        QVERIFY2(log.constLast() == asked, log.join(' ').constData());
    };
    // The page being saved first, whenever it joined; then the pages ahead
    // in the order they joined; then a page ahead that starts to save comes
    // first too.
    freedSlotGoesTo(laterPaths.at(0), "/first0.jpg");
    freedSlotGoesTo(laterPaths.at(1), "/first1.jpg");
    freedSlotGoesTo(u"/first0.jpg"_s, "/later6.jpg");
    ahead.start();
    freedSlotGoesTo(u"/first1.jpg"_s, "/next0.jpg");

    for (const QString &path : laterPaths + QStringList({ u"/next0.jpg"_s, u"/next1.jpg"_s }))
        m_server->release(path.toUtf8());
    QVERIFY(currentFinished.count() == 1 || currentFinished.wait(JobTimeout));
    QVERIFY(aheadFinished.count() == 1 || aheadFinished.wait(JobTimeout));
    farAhead.cancel();
    QCOMPARE(filesInFolder().size(), first.size() + next.size());
}

void TestCaptureJob::freedSlotGoesToThisPageOnceItsPicturesMoveOn()
{
    // The first picture is slow; every other one of the page's window of
    // pictures has come and waits for it. The one after the window may be
    // fetched only once the first is saved, with the slot the first leaves.
    const QStringList rest = numberedPaths(u"c"_s, 1, CaptureJob::MaxAhead + 1);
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

namespace {

Response withStatus(int status, const QByteArray &retryAfter = QByteArray())
{
    Response r = HttpServer::content("text/html", "<html>not now</html>");
    r.status = status;
    r.reason = "Not Now";
    if (!retryAfter.isEmpty())
        r.headers.append(qMakePair(QByteArray("Retry-After"), retryAfter));
    return r;
}

// What the passing failures give way to.
QByteArray passingPicture()
{
    static const QByteArray picture = makeJpeg(24, 24, 7);
    return picture;
}

// An HTTP date seconds from now.
QByteArray httpDate(int seconds)
{
    return QLocale::c()
            .toString(QDateTime::currentDateTimeUtc().addSecs(seconds), u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s)
            .toLatin1();
}

} // namespace

// 1, 2 and 4 s, as the user is told, lengthened by up to a quarter so that
// many clients do not come back at once; never shortened.
void TestCaptureJob::waitsBeforeAskingAgainAreAtLeastTheTold()
{
    const RetryRule rule;
    HttpResult busy;
    busy.failure = HttpResult::Failure::Status;
    busy.statusCode = 503;
    const QList<int> told{ 1000, 2000, 4000 };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int base = told.at(attempt - 1);
        int shortest = std::numeric_limits<int>::max();
        int longest = 0;
        for (int i = 0; i < 500; ++i) {
            const RetryRule::Decision decision = rule.after(busy, attempt, false);
            QVERIFY(decision.again);
            shortest = qMin(shortest, decision.waitMs);
            longest = qMax(longest, decision.waitMs);
        }
        QVERIFY2(shortest >= base && longest <= base * 5 / 4,
                 qPrintable(u"after attempt %1: %2 to %3 ms"_s.arg(attempt).arg(shortest).arg(longest)));
        QVERIFY(longest > shortest);
    }
}

void TestCaptureJob::passingFailuresAreAskedAgain_data()
{
    QTest::addColumn<HttpServer::Handler>("answers");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("waitMs");     // at least, between the first two requests
    QTest::addColumn<QString>("reason"); // empty when saved

    const Response picture = jpegResponse(passingPicture());
    Response reset;
    reset.resetAtOnce = true;
    Response cut = picture;
    cut.cutBodyAfter = int(picture.body.size() / 2);
    Response stall = cut;
    stall.stallMidBody = true;
    Response silent;
    silent.neverAnswer = true;
    const auto inTurn = [](const QList<Response> &answers) { return HttpServer::inTurn(answers); };
    // The date is written when the request comes.
    const auto untilDate = [picture](int status, int seconds) {
        return HttpServer::Handler([=, asked = std::make_shared<int>(0)](const QByteArray &) {
            return (*asked)++ == 0 ? withStatus(status, httpDate(seconds)) : picture;
        });
    };

    QTest::newRow("503, Retry-After 1 s") << inTurn({withStatus(503, "1"), picture}) << 2 << 950 << QString();
    QTest::newRow("429, Retry-After a date 2 s on") << untilDate(429, 2) << 2 << 950 << QString();
    for (const int status : {408, 500, 502, 504})
        QTest::addRow("%d", status) << inTurn({withStatus(status), picture}) << 2 << ShortWaits.at(0) * 3 / 4
                                    << QString();
    QTest::newRow("reset before an answer") << inTurn({reset, picture}) << 2 << 0 << QString();
    QTest::newRow("closed half way") << inTurn({cut, cut, picture}) << 3 << 0 << QString();
    QTest::newRow("stalled half way") << inTurn({stall, picture}) << 2 << ShortStallMs << QString();
    QTest::newRow("no answer at all") << inTurn({silent, picture}) << 2 << ShortStallMs << QString();

    QTest::newRow("503 every time") << inTurn({withStatus(503)}) << 4 << 0
                                    << u"the server answered with status 503, asked 4 times"_s;
    QTest::newRow("closed every time") << inTurn({cut}) << 4 << 0 << u"the body was cut short, asked 4 times"_s;
    QTest::newRow("stalled every time") << inTurn({stall}) << 2 << 0
                                        << u"the server sent nothing for 0.3 s, asked 2 times"_s;
    QTest::newRow("stalled, then 503, then stalled") << inTurn({stall, withStatus(503), stall}) << 3 << 0
                                                     << u"the server sent nothing for 0.3 s, asked 3 times"_s;
    QTest::newRow("asked to wait longer than 30 s") << inTurn({withStatus(503, "3600"), picture}) << 1 << 0
                                                    << u"the server asked to wait 3600 s"_s;
    QTest::newRow("asked to wait till a date 90 s on") << untilDate(429, 90) << 1 << 0
                                                       << u"the server asked to wait 9"_s;
}

void TestCaptureJob::passingFailuresAreAskedAgain()
{
    QFETCH(HttpServer::Handler, answers);
    QFETCH(int, asked);
    QFETCH(int, waitMs);
    QFETCH(QString, reason);
    m_client->setTimeLimits(HttpClient::ConnectLimitMs, ShortStallMs);
    m_server->route("/p.jpg", answers);
    m_server->route("/below.jpg", jpegResponse(makeJpeg(8, 8, 3)));
    QElapsedTimer clock;
    QList<qint64> askedAt;
    connect(m_server, &HttpServer::requestReceived, this, [&](const QByteArray &target) {
        if (target == "/p.jpg")
            askedAt.append(clock.elapsed());
    });

    clock.start();
    QVERIFY(run({url(u"/p.jpg"_s), url(u"/below.jpg"_s)}));
    QCOMPARE(askedAt.size(), asked);
    if (asked > 1)
        QVERIFY2(askedAt.at(1) - askedAt.at(0) >= waitMs, qPrintable(QString::number(askedAt.at(1) - askedAt.at(0))));
    const PictureOutcome outcome = m_outcomes.value(0);
    QCOMPARE(outcome.saved, reason.isEmpty());
    QCOMPARE(outcome.attempts, asked);
    if (reason.isEmpty()) {
        QCOMPARE(fileBytes(savedName(u"/p.jpg"_s)), passingPicture());
        QVERIFY2(outcome.description().endsWith(u"Asked %1 times."_s.arg(asked)), qPrintable(outcome.description()));
    } else {
        QVERIFY2(outcome.reason.startsWith(reason), qPrintable(outcome.reason));
        QVERIFY(!QFile::exists(savedName(u"/p.jpg"_s)));
    }
    // The one below waited its turn, and was saved.
    QVERIFY(m_outcomes.value(1).saved);
    QCOMPARE(filesInFolder().size(), reason.isEmpty() ? 2 : 1);
}

void TestCaptureJob::otherFailuresAreAskedOnce_data()
{
    QTest::addColumn<Response>("answer");
    for (const int status : {400, 401, 404, 410, 501})
        QTest::addRow("%d", status) << withStatus(status);
    QTest::newRow("not a picture") << HttpServer::html("<html>a page</html>");
    Response redirect = withStatus(302);
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere.jpg")));
    QTest::newRow("redirect") << redirect;
}

void TestCaptureJob::otherFailuresAreAskedOnce()
{
    QFETCH(Response, answer);
    m_server->route("/p.jpg", answer);
    QVERIFY(run({url(u"/p.jpg"_s)}));
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({"/p.jpg"}));
    QVERIFY(!m_outcomes.value(0).saved);
    QCOMPARE(m_outcomes.value(0).attempts, 1);
    QCOMPARE(filesInFolder(), QStringList());
}

void TestCaptureJob::refererFollowsTheEnginesPolicy_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QByteArray>("referer");   // empty for none
    QTest::newRow("same origin: the whole address")
            << u"https://example.com/a/page.html?x=1#part"_s << u"https://example.com/img/p.jpg"_s
            << QByteArray("https://example.com/a/page.html?x=1");
    QTest::newRow("same origin, no user name")
            << u"http://someone:secret@example.com:8080/page"_s << u"http://example.com:8080/p.jpg"_s
            << QByteArray("http://example.com:8080/page");
    QTest::newRow("another origin: the origin alone")
            << u"https://example.com/a/page.html"_s << u"https://cdn.example.net/p.jpg"_s
            << QByteArray("https://example.com/");
    QTest::newRow("another port is another origin")
            << u"http://example.com:8080/page"_s << u"http://example.com/p.jpg"_s
            << QByteArray("http://example.com:8080/");
    QTest::newRow("https page, http picture: none")
            << u"https://example.com/page"_s << u"http://example.com/p.jpg"_s << QByteArray();
    QTest::newRow("a page not on the web: none") << u"about:blank"_s << u"http://example.com/p.jpg"_s << QByteArray();
}

void TestCaptureJob::refererFollowsTheEnginesPolicy()
{
    QFETCH(QString, page);
    QFETCH(QString, picture);
    QFETCH(QByteArray, referer);
    QCOMPARE(refererFor(QUrl(page), QUrl(picture)).value_or(QByteArray()), referer);
}

void TestCaptureJob::refusedPictureIsAskedAgainWithThePageAsReferer_data()
{
    QTest::addColumn<QByteArray>("guard");             // the header the picture is refused without; empty: refused always
    QTest::addColumn<bool>("withPage");                // else no page to name
    QTest::addColumn<QByteArray>("browserUserAgent");  // the engine's, told to the job; empty: none told
    const QByteArray engine = "Mozilla/5.0 (X11; Linux x86_64) Engine/1.0";
    QTest::newRow("hotlink protection") << QByteArray("Referer") << true << engine;
    QTest::newRow("refused unless as a browser") << QByteArray("User-Agent") << true << engine;
    QTest::newRow("refused unless as a browser, no page") << QByteArray("User-Agent") << false << engine;
    QTest::newRow("the engine's own unknown") << QByteArray("User-Agent") << true << QByteArray();
    QTest::newRow("refused also as a browser") << QByteArray() << true << engine;
}

void TestCaptureJob::refusedPictureIsAskedAgainWithThePageAsReferer()
{
    QFETCH(QByteArray, guard);
    QFETCH(bool, withPage);
    QFETCH(QByteArray, browserUserAgent);
    const QByteArray jpeg = makeJpeg();
    const QUrl page = withPage ? m_server->url(u"/gallery/page.html#top"_s) : QUrl();
    const QByteArray referer = "Referer: " + m_server->url(u"/gallery/page.html"_s).toEncoded() + "\r\n";
    // Where the job is told no other, a desktop Chromium's.
    const QByteArray userAgent = "User-Agent: "
            + (browserUserAgent.isEmpty() ? QByteArray("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, "
                                                       "like Gecko) Chrome/156.0.0.0 Safari/537.36")
                                          : browserUserAgent)
            + "\r\n";
    m_server->route("/p.jpg", [&](const QByteArray &head) {
        const bool passes = guard == "Referer" ? head.contains(referer) : head.contains(userAgent);
        return !guard.isEmpty() && passes ? jpegResponse(jpeg) : withStatus(403);
    });
    m_browserUserAgent = browserUserAgent;

    QVERIFY(run({url(u"/p.jpg"_s)}, QString(), page));
    const QList<QByteArray> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    // The first exactly as ever; only the second is asked as the engine would.
    QVERIFY(!requests.at(0).contains("Referer"));
    QVERIFY(requests.at(0).contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
    QCOMPARE(requests.at(1).contains(referer), withPage);
    QVERIFY2(requests.at(1).contains(userAgent), requests.at(1).constData());
    QCOMPARE(requests.at(1).count("User-Agent:"), 1);
    QCOMPARE(m_outcomes.value(0).saved, !guard.isEmpty());
    if (!guard.isEmpty())
        QCOMPARE(fileBytes(savedName(u"/p.jpg"_s)), jpeg);
    else
        QCOMPARE(m_outcomes.value(0).reason, u"refused (status 403), also as a browser would ask"_s);
}

void TestCaptureJob::hostThatAsksToWaitGetsNoNewTransfer()
{
    // One more picture than the host's slots; the first is refused with
    // 503 and a second's wait. The host's last picture starts only once
    // that wait is over, though a slot is free; another host's at once.
    HttpServer other;
    QVERIFY(other.listen());
    const QStringList paths = busyPaths();
    QStringList addresses = hostFullBehind(withStatus(503, "1"));
    other.route("/elsewhere.jpg", jpegResponse(makeJpeg(8, 8, 8)));
    addresses.append(other.url(u"/elsewhere.jpg"_s).toString());

    QElapsedTimer clock;
    QHash<QByteArray, qint64> askedAt;
    for (HttpServer *server : {m_server, &other})
        connect(server, &HttpServer::requestReceived, this, [&](const QByteArray &target) {
            askedAt.insert(target, clock.elapsed());
        });
    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    QSignalSpy finished(&job, &CaptureJob::finished);
    clock.start();
    job.start();
    QTRY_VERIFY_WITH_TIMEOUT(askedAt.contains("/elsewhere.jpg"), JobTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().count("/first.jpg") == 2, JobTimeout);
    for (const QString &path : paths)
        m_server->release(path.toUtf8());
    QVERIFY(finished.wait(JobTimeout));

    QVERIFY2(askedAt.value("/elsewhere.jpg") < 900, qPrintable(QString::number(askedAt.value("/elsewhere.jpg"))));
    QVERIFY2(askedAt.value("/last.jpg") >= 1000, qPrintable(QString::number(askedAt.value("/last.jpg"))));
    QCOMPARE(filesInFolder().size(), addresses.size());
}

void TestCaptureJob::hostThatAsksForALongerWaitIsAskedNoMore_data()
{
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<QString>("asked");   // the seconds the outcome names
    QTest::newRow("an hour") << QByteArray("3600") << u"3600"_s;
    // Too many seconds to count in milliseconds, or in any number at all.
    QTest::newRow("past what milliseconds hold") << QByteArray("9999999999999999") << u"9999999999999999"_s;
    QTest::newRow("the largest number") << QByteArray("9223372036854775807") << u"9223372036854775807"_s;
    QTest::newRow("twenty digits") << QByteArray("99999999999999999999") << u"9223372036854775807"_s;
}

void TestCaptureJob::hostThatAsksForALongerWaitIsAskedNoMore()
{
    // The first picture asks for a wait past what anyone waits for; the
    // host's others in flight finish, and the one after them is skipped.
    QFETCH(QByteArray, retryAfter);
    QFETCH(QString, asked);
    const QStringList paths = busyPaths();
    QStringList addresses = hostFullBehind(withStatus(503, retryAfter));

    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    job.retryRule().setWaits(ShortWaits);
    QHash<int, PictureOutcome> outcomes;
    connect(&job, &CaptureJob::entryRewritten, this,
            [&outcomes](int index, const PictureOutcome &outcome) { outcomes.insert(index, outcome); });
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), TransferSlots::MaxPerHost - 1, JobTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/first.jpg"), JobTimeout);
    QTest::qWait(300);
    for (const QString &path : paths)
        m_server->release(path.toUtf8());
    QVERIFY(finished.count() == 1 || finished.wait(JobTimeout));

    QCOMPARE(m_server->requestTargets().count("/first.jpg"), 1);
    QVERIFY(!m_server->requestTargets().contains("/last.jpg"));
    const QString reason = u"the server asked to wait %1 s"_s.arg(asked);
    QCOMPARE(outcomes.value(0).reason, reason);
    QCOMPARE(outcomes.value(int(addresses.size()) - 1).reason, reason);
    QCOMPARE(filesInFolder().size(), paths.size());
}

void TestCaptureJob::pictureThatWouldNotEndFailsAndTheOneBelowIsSaved_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("asked");
    const QByteArray jpeg = makeNoiseJpeg();

    Response stall = jpegResponse(jpeg);
    stall.cutBodyAfter = 1000;
    stall.stallMidBody = true;
    QTest::newRow("stalled half way") << stall << u"the server sent nothing for 0.3 s, asked 2 times"_s << 2;
    // Never quiet for the stall limit, and a byte now and then.
    Response trickle = jpegResponse(jpeg);
    trickle.trickleEveryMs = 100;
    trickle.trickleBytes = 20;
    QTest::newRow("a trickle") << trickle << u"the server sent less than 1000 bytes a second for 1 s, asked 2 times"_s
                               << 2;
    Response endless = jpegResponse(jpeg);
    endless.framing = Response::Framing::Chunked;
    endless.endless = true;
    QTest::newRow("a body without end") << endless << u"the body was larger than 256 KiB"_s << 1;
    Response announced = jpegResponse(jpeg);
    announced.headers.append({"Content-Length", QByteArray::number(qint64(1) << 40)});
    QTest::newRow("a length over the limit") << announced << u"the body was larger than 256 KiB"_s << 1;
    Response manyHeaders = jpegResponse(jpeg);
    for (int i = 0; i < 400; ++i)
        manyHeaders.headers.append({"X-Padding-" + QByteArray::number(i), QByteArray(1000, 'p')});
    QTest::newRow("400 KB of header lines") << manyHeaders << u"the server's headers were too large"_s << 1;
    Response longHeader = jpegResponse(jpeg);
    longHeader.headers.append({"X-Padding", QByteArray(1024 * 1024, 'p')});
    QTest::newRow("a header line of 1 MB") << longHeader << u"the server's headers were too large"_s << 1;
}

void TestCaptureJob::pictureThatWouldNotEndFailsAndTheOneBelowIsSaved()
{
    QFETCH(Response, response);
    QFETCH(QString, reason);
    QFETCH(int, asked);
    // In place of 30 s without a byte, 100 bytes a second over 60 s, and 1 GiB.
    m_client->setTimeLimits(HttpClient::ConnectLimitMs, ShortStallMs);
    m_client->setLowSpeedLimit(1000, 1);
    m_client->setBodyLimit(256 * 1024);
    m_server->route("/p.jpg", response);
    Response below = jpegResponse(makeJpeg());
    below.closeAfter = true;   // so that only a connection given up on could be left
    m_server->route("/below.jpg", below);

    QVERIFY(run({url(u"/p.jpg"_s), url(u"/below.jpg"_s)}));
    QCOMPARE(m_outcomes.value(0).reason, reason);
    QCOMPARE(m_server->requestTargets().count("/p.jpg"), asked);
    QVERIFY(m_outcomes.value(1).saved);
    QCOMPARE(filesInFolder(), QStringList(QFileInfo(savedName(u"/below.jpg"_s)).fileName()));
    // The connections are given up, not left open.
    QTRY_COMPARE(m_server->openConnectionCount(), 0);
}

namespace {

// The files this process holds open in folder, named or not: a temporary
// file without a name takes its room on the disk until closed.
int filesHeldOpenIn(const QString &folder)
{
    const QString prefix = QFileInfo(folder).canonicalFilePath() + u'/';
    int files = 0;
    const QDir descriptors(u"/proc/self/fd"_s);
    for (const QFileInfo &descriptor : descriptors.entryInfoList(QDir::Files | QDir::System))
        files += descriptor.symLinkTarget().startsWith(prefix);
    return files;
}

} // namespace

void TestCaptureJob::failedPictureGivesItsDiskSpaceBackAtOnce_data()
{
    QTest::addColumn<Response>("failing");
    Response endless = jpegResponse(makeNoiseJpeg());
    endless.framing = Response::Framing::Chunked;
    endless.endless = true;
    QTest::newRow("a body without end") << endless;
    Response notFound = HttpServer::content("text/html", QByteArray(200 * 1024, 'x'));
    notFound.status = 404;
    notFound.reason = "Not Found";
    QTest::newRow("404 with a large body") << notFound;
}

void TestCaptureJob::failedPictureGivesItsDiskSpaceBackAtOnce()
{
    QFETCH(Response, failing);
    m_client->setBodyLimit(256 * 1024);
    // The failing one waits for the one above it, which takes its time.
    const QStringList addresses = serveHeld({u"/first.jpg"_s}) + QStringList(url(u"/fails.jpg"_s));
    m_server->route("/fails.jpg", failing);

    CaptureJob job(m_client, addresses, [this] { return m_dir->path() + u'/'; });
    QSignalSpy finished(&job, &CaptureJob::finished);
    job.start();
    // Its file is opened before it is asked for; once it has failed, only the
    // one above it is left open.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/fails.jpg"), JobTimeout);
    QTRY_COMPARE(filesHeldOpenIn(m_dir->path()), 1);
    QCOMPARE(finished.count(), 0);

    m_server->release("/first.jpg");
    QVERIFY(finished.wait(JobTimeout));
    QCOMPARE(filesInFolder(), QStringList(QFileInfo(savedName(u"/first.jpg"_s)).fileName()));
}

void TestCaptureJob::hostThatCannotBeReachedIsAskedByOnePicture_data()
{
    QTest::addColumn<bool>("nameNotFound");   // else a port where nothing listens
    QTest::addColumn<int>("firstAsked");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing listening") << false << RetryRule::MaxAttempts << u"the server could not be reached ("_s;
    // The name is reserved never to resolve.
    QTest::newRow("a name not found") << true << 1 << u"the host name was not found"_s;
}

void TestCaptureJob::hostThatCannotBeReachedIsAskedByOnePicture()
{
    // More pictures than the host's slots, then one from a server that answers.
    QFETCH(bool, nameNotFound);
    QFETCH(int, firstAsked);
    QFETCH(QString, reason);
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }   // closed again when probe goes
    const QByteArray name = "pictures.invalid";
    const QString host = nameNotFound ? QString::fromLatin1(name) : u"127.0.0.1:%1"_s.arg(port);
    QStringList addresses;
    constexpr int Pictures = TransferSlots::MaxPerHost + 2;
    for (int i = 0; i < Pictures; ++i)
        addresses.append(u"http://%1/%2.jpg"_s.arg(host).arg(i));
    const QByteArray jpeg = makeJpeg();
    m_server->route("/answers.jpg", jpegResponse(jpeg));
    addresses.append(url(u"/answers.jpg"_s));

    const ProxyEnvironment noProxy;
    const NetworkAttempts attempts(port, name);
    QVERIFY(run(addresses));
    const int asked = nameNotFound ? attempts.lookups() : attempts.connects();
    // One picture asks again, the others wait for what it finds: once at
    // most, and none once it has given up.
    int attemptsTold = 0;
    for (int i = 0; i < Pictures; ++i) {
        const PictureOutcome outcome = m_outcomes.value(i);
        QVERIFY(!outcome.saved);
        QVERIFY2(outcome.reason.startsWith(reason), qPrintable(outcome.reason));
        QVERIFY2(outcome.attempts <= (i == 0 ? firstAsked : 1), qPrintable(QString::number(outcome.attempts)));
        attemptsTold += outcome.attempts;
    }
    QCOMPARE(m_outcomes.value(0).attempts, firstAsked);
    QCOMPARE(asked, attemptsTold);
    QVERIFY2(asked < firstAsked + Pictures - 1, qPrintable(QString::number(asked)));
    QVERIFY(m_outcomes.value(Pictures).saved);
    QCOMPARE(filesInFolder(), QStringList(QFileInfo(savedName(u"/answers.jpg"_s)).fileName()));
}

QTEST_GUILESS_MAIN(TestCaptureJob)
#include "tst_capturejob.moc"
