// The run's rules without a window or a real browser: a scripted browser
// answers with the documents the test gives it, a window of plain data
// holds the queue, the folder and the list, and the pictures come from
// the loopback server.

#include "capturerun.h"
#include "curlmultidriver.h"
#include "http2server.h"
#include "httpclient.h"
#include "httpserver.h"
#include "jpegfixture.h"
#include "networkattempts.h"
#include "pagebrowser.h"
#include "picturename.h"
#include "pictureoutcome.h"
#include "runprogress.h"
#include "runsummary.h"
#include "runtesting.h"
#include "runwindow.h"
#include "showntext.h"
#include "transferslots.h"

#include <QHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// In milliseconds, the longest that one wait may take. The QTRY_ macros and qWaitFor() return as
// soon as their condition holds, so a large value costs time only when a test fails.
constexpr int RunTimeout = 20000;

// Answers each Navigate() with the document scripted for its address, from
// the event loop, as the browser does; a held address only once the
// test releases it. Prepare() scans its addresses at once, up to the first
// that has no document, and the first scan answers its Navigate().
class ScriptedBrowser : public QObject, public PageBrowser
{
    Q_OBJECT
public:
    QHash<QString, HtmlDocument> documents;   // by address; a missing one cannot be scanned
    // Used by documentOf() only for a page loaded by Navigate() itself. A page answered from its
    // prepared scan keeps the images listed in documents.
    QHash<QString, QStringList> changedBy;    // an address's images when it is loaded anew
    QStringList refused;                      // addresses Navigate() refuses
    QStringList held;                         // addresses answered only once released
    QStringList navigated;
    QList<QStringList> prepared;
    // Counts the calls rather than keeping a flag, so that a test can tell one Unload() at the end
    // of a run from one after each page.
    int unloaded = 0;
    bool unsandboxed = false;

    // Picks the answer at once but delivers it later through complete(). The caller therefore
    // always gets true back before documentComplete() is emitted, and a test can look at the state
    // in between.
    bool Navigate(const QString &address, QString *errorString) override
    {
        // A refusal leaves navigated, m_answer and the prepared scans as they were, and no
        // documentComplete() follows it.
        if (refused.contains(address)) {
            if (errorString)
                *errorString = u"The address %1 was refused."_s.arg(address);
            return false;
        }
        navigated.append(address);
        // Only the first prepared scan can answer, because the scans stand in the order of the
        // queue. With pages 2 and 3 prepared, Navigate() to page 2 takes its scan and leaves page
        // 3 first; Navigate() to page 3 misses and loads it anew.
        const bool fromPrepared = !m_prepared.isEmpty() && m_prepared.constFirst().url == QUrl(address);
        m_answer = fromPrepared ? m_prepared.takeFirst() : documentOf(address, true);
        // After a miss the scans no longer line up with the pages to come, so all of them go, not
        // just the first.
        if (!fromPrepared)
            m_prepared.clear();
        // One address at most waits at a time. If another Navigate() comes before the release, its
        // answer replaces the one in m_answer, and the held page's document is never delivered.
        if (held.contains(address))
            m_waiting = address;
        else
            QTimer::singleShot(0, this, [this] { complete(); });
        return true;
    }
    // Builds the new list beside the old one, place by place, and swaps it in at the end, since
    // the old scans are still read while the new list grows.
    void Prepare(const QStringList &addresses) override
    {
        prepared.append(addresses);
        QList<HtmlDocument> scans;
        for (const QString &address : addresses.mid(0, MaxPrepared)) {
            // What was scanned for the same place stays as it was.
            const qsizetype at = scans.size();
            // A scan is reused only at the same index and for the same address. If pages 2 and 3
            // were prepared and 2 and 4 are asked for now, page 2 keeps its scan and page 4 gets a
            // new one. The false means that changedBy plays no part in a scan made ahead.
            std::optional<HtmlDocument> document = at < m_prepared.size() && m_prepared.at(at).url == QUrl(address)
                    ? m_prepared.at(at)
                    : documentOf(address, false);
            // The addresses after a page that cannot be scanned are not tried, so the list has no
            // gaps and its first entry always belongs to the first address asked for.
            if (!document)
                break;
            scans.append(*document);
        }
        // std::equal with both ends given also compares the lengths, so a list that differs in any
        // address or in its length counts as news. An unchanged list emits nothing; a handler of
        // preparedComplete() that calls Prepare() with the same addresses thus does not go round
        // for ever.
        const bool more = scans.size() > m_prepared.size()
                || !std::equal(scans.cbegin(), scans.cend(), m_prepared.cbegin(), m_prepared.cend(),
                               [](const HtmlDocument &a, const HtmlDocument &b) { return a.url == b.url; });
        m_prepared = scans;
        // Emitted from the event loop, so the caller has returned from Prepare() before its
        // handler runs.
        if (more)
            QTimer::singleShot(0, this, [this] { Q_EMIT preparedComplete(); });
    }
    void DropPrepared() override { m_prepared.clear(); }
    void Unload() override
    {
        ++unloaded;
        m_prepared.clear();
    }
    // The pointers lead into m_prepared itself. They hold only until the next Prepare(),
    // Navigate(), DropPrepared() or Unload() changes that list.
    QList<const HtmlDocument *> PreparedDocuments() const override
    {
        QList<const HtmlDocument *> documents;
        for (const HtmlDocument &document : m_prepared)
            documents.append(&document);
        return documents;
    }
    // Null until the first page completes, and again after a page that has no scripted document.
    // The pointer leads to m_document, which the next complete() overwrites.
    const HtmlDocument *Document() const override { return m_document ? &*m_document : nullptr; }
    QString errorString() const override { return m_document ? QString() : u"The page could not be scanned."_s; }
    bool isAttached() const override { return true; }
    QByteArray userAgent() const override { return "Mozilla/5.0 (scripted browser)"; }
    bool isUnsandboxed() const override { return unsandboxed; }

    // If the address is being waited for, its documentComplete() is emitted inside this call, so a
    // test may check the run's state on the very next line. If Navigate() has not come to it yet,
    // it merely stops being held and will be answered like the others.
    void release(const QString &address)
    {
        held.removeAll(address);
        if (m_waiting == address)
            complete();
    }

Q_SIGNALS:
    void documentComplete();
    void preparedComplete();

private:
    // Returns a copy, so putting in the changed images leaves the script in documents as the test
    // wrote it. An address without a document gives nullopt, which complete() passes on as a page
    // that could not be scanned.
    std::optional<HtmlDocument> documentOf(const QString &address, bool anew) const
    {
        if (!documents.contains(address))
            return std::nullopt;
        HtmlDocument document = documents.value(address);
        if (anew && changedBy.contains(address))
            document.images = changedBy.value(address);
        return document;
    }
    // Makes the answer visible before the signal goes out, since the handler reads it through
    // Document(). m_waiting is cleared first, so that a Navigate() made from the handler can set
    // it again.
    void complete()
    {
        m_waiting.clear();
        m_document = m_answer;
        Q_EMIT documentComplete();
    }

    // What the last accepted Navigate() will answer. It is kept apart from m_document so that
    // Document() goes on showing the previous page while the new one is loading.
    std::optional<HtmlDocument> m_answer;
    std::optional<HtmlDocument> m_document;
    QList<HtmlDocument> m_prepared;
    // The held address that Navigate() was last given; empty when none has to be released.
    QString m_waiting;
};

// The window as plain data. The program's own click of "Go!" goes where
// the button's would.
class ScriptedWindow final : public RunWindow
{
public:
    QStringList queue;
    // The tests set it with a slash at its end, while the run's summary names the same folder
    // without one.
    QString folder;
    QStringList entries;
    // By the index of the entry. It holds the outcomes of the page shown now and no earlier ones,
    // because showEntries() empties it.
    QHash<int, PictureOutcome> outcomes;
    QStringList errors;
    // A count, so that a second "Done!" for the same run shows up. Nothing resets it between two
    // runs of one test: the test sets it to 0 itself.
    int done = 0;
    // Every report in order, repeats included; titles() reduces them to the changes.
    QList<RunProgress> progress;
    std::function<void()> go;

    // mid() copes with a queue shorter than asked for, and gives an empty list for an empty queue.
    QStringList queuedLines(int most) const override { return queue.mid(0, most); }
    int queueLineCount() const override { return int(queue.size()); }
    void removeHeadLine() override { queue.removeFirst(); }
    qint64 headLineTypedAgo() const override { return -1; }
    QString folderText() const override { return folder; }
    void showEntries(const QStringList &addresses) override
    {
        entries = addresses;
        // The old indexes belong to the previous page's entries and would otherwise be read as
        // outcomes of the new ones.
        outcomes.clear();
    }
    void showOutcome(int index, const PictureOutcome &outcome) override
    {
        // The entry is rewritten whether or not the picture was saved. The index has to lie within
        // the entries last shown.
        entries[index] = outcome.fileName;
        outcomes.insert(index, outcome);
    }
    void showDone(const RunSummary &) override { ++done; }
    void showProgress(const RunProgress &now) override { progress.append(now); }
    void showError(const QString &message) override { errors.append(message); }
    void clickGo() override { go(); }
};

} // namespace

// Qt Test calls each private slot as a test, with init() before and cleanup() after it. A test
// whose name also exists with _data runs once for each row added there, so every row starts with a
// new server, folder, browser and run, and no row can lean on another.
class TestCaptureRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void runTakesEveryPageToDone();
    void newerScanSupersedesTheJob();
    void jobFetchedAheadIsAdoptedOnlyAsItWas_data();
    void jobFetchedAheadIsAdoptedOnlyAsItWas();
    void preparedPagesAreFetchedAheadWithinTheBound_data();
    void preparedPagesAreFetchedAheadWithinTheBound();
    void pauseHoldsUntilGo_data();
    void pauseHoldsUntilGo();
    void pageThatCannotBeScannedPausesTheRun();
    void refusedLineStaysWithAMessage();
    void runGoneMidRunLeavesNothing();
    void summaryCoversTheWholeRun();
    void summaryLineSaysWhereThePicturesWent_data();
    void summaryLineSaysWhereThePicturesWent();
    void reportAndTitleShowAddressesAsTheWindowShowsThem_data();
    void reportAndTitleShowAddressesAsTheWindowShowsThem();
    void doneAccountsForEverything_data();
    void doneAccountsForEverything();
    void noPictureLostOnlyWhenEveryPageLoaded_data();
    void noPictureLostOnlyWhenEveryPageLoaded();
    void doneSaysOnceThatPagesRanWithoutTheSandbox_data();
    void doneSaysOnceThatPagesRanWithoutTheSandbox();
    void doneCountsFilesNotEntries_data();
    void doneCountsFilesNotEntries();
    void doneLineCountsPagesThatFailedOrWereSkipped_data();
    void doneLineCountsPagesThatFailedOrWereSkipped();
    void doneCountsPicturesSavedIncomplete();
    void scanWithoutDocumentDuringAPauseIsTakenAtGo();
    void progressFollowsTheRun();
    void titleSaysWhenAPictureIsAskedAgain();
    void hostGivenUpOnIsAskedAgainInTheNextRun();
    void refusedPictureIsAskedWithTheBrowsersUserAgent();
    void pagesOfOneSiteShareOneConnection();

private:
    // A page whose images are the given paths on the server, each a picture
    // of its own unless it is not routed (404) or held.
    QString page(const QString &name, const QStringList &pictures, const QStringList &heldPictures = {});
    // As a page may list it: a backslash stays as it is.
    QString pictureUrl(const QString &path) const { return m_server->url(QString()).toString() + path; }
    QString savedName(const QString &path) const { return QString(pictureUrl(path)).remove(u':').remove(u'/'); }
    bool go();                      // "Go!", as the window's handler does it
    bool waitForEnd();              // "Done!" or a message
    QStringList titles() const;     // what the window's title said, each change once

    HttpServer *m_server = nullptr;
    QTemporaryDir *m_dir = nullptr;
    CurlMultiDriver *m_driver = nullptr;
    HttpClient *m_client = nullptr;
    ScriptedBrowser *m_browser = nullptr;
    ScriptedWindow *m_window = nullptr;
    CaptureRun *m_run = nullptr;
    // Filled by page(), which also takes its size as the seed of the next picture. A test that
    // replaces a route afterwards can still fetch the original bytes here.
    QHash<QString, QByteArray> m_pictures;   // path -> bytes served
};

void TestCaptureRun::init()
{
    // Made anew for each test and each data row, so counters such as requestTargets() start from
    // nothing.
    m_server = new HttpServer;
    QVERIFY(m_server->listen());
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_driver = new CurlMultiDriver;
    m_driver->setKeptConnections(TransferSlots::MaxInAll);
    m_client = new HttpClient(m_driver);
    m_browser = new ScriptedBrowser;
    m_window = new ScriptedWindow;
    m_window->folder = m_dir->path() + u'/';
    m_run = new CaptureRun(m_browser, m_client, m_window);
    // The run's own click through clickGo() takes the same path as a test's go(), including the
    // download that may follow.
    m_window->go = [this] { go(); };
    // As the window binds the browser's events to its handlers.
    connect(m_browser, &ScriptedBrowser::documentComplete, m_run, [this] {
        if (m_run->documentComplete())
            m_run->downloadPictures();
    });
    connect(m_browser, &ScriptedBrowser::preparedComplete, m_run, &CaptureRun::preparedComplete);
    m_pictures.clear();
}

// The run goes first because it was given pointers to the browser, the client and the window, and
// the client goes before the driver it was built on. Deleting a null pointer does nothing, which
// runGoneMidRunLeavesNothing() relies on after deleting the run itself.
void TestCaptureRun::cleanup()
{
    delete m_run;
    delete m_window;
    delete m_browser;
    delete m_client;
    delete m_driver;
    delete m_server;
    delete m_dir;
}

// Scripts the page in the browser, routes its pictures on the server and returns its address for
// the queue. The entries stand in the order of pictures followed by heldPictures, so page("1",
// {a}, {slow}) has a at index 0 and slow at index 1.
QString TestCaptureRun::page(const QString &name, const QStringList &pictures, const QStringList &heldPictures)
{
    HtmlDocument document;
    document.url = QUrl(u"http://pages.test/"_s + name);
    for (const QString &path : pictures + heldPictures) {
        // A path that was used before keeps its bytes and its route, so two pages can list one and
        // the same picture. Whether it is held is also settled the first time.
        if (!m_pictures.contains(path)) {
            // The seed grows with each picture, so that their bytes differ and a file saved under
            // the wrong name is noticed.
            const QByteArray bytes = makeJpeg(8, 8, int(m_pictures.size()) + 1);
            m_pictures.insert(path, bytes);
            HttpServer::Response response = jpegResponse(bytes);
            response.held = heldPictures.contains(path);
            // Paths that begin with /missing get no route, so the server answers them with 404.
            // Their bytes are in m_pictures all the same.
            if (!path.startsWith(u"/missing"_s))
                m_server->route(path.toUtf8(), response);
        }
        document.images.append(pictureUrl(path));
    }
    const QString address = document.url.toString();
    m_browser->documents.insert(address, document);
    return address;
}

// The same pair of calls as in the documentComplete binding: when the run says that a page is
// ready, its pictures are started at once. That happens here when a scan came during a pause and
// was kept for this "Go!".
bool TestCaptureRun::go()
{
    if (m_run->go())
        m_run->downloadPictures();
    return true;
}

// Returns at once if a "Done!" or a message is already there. A second run in the same test
// therefore needs done set back to 0, and after a message a test waits for done alone.
bool TestCaptureRun::waitForEnd()
{
    return QTest::qWaitFor([this] { return m_window->done > 0 || !m_window->errors.isEmpty(); }, RunTimeout);
}

QStringList TestCaptureRun::titles() const
{
    // Only neighbours are compared. A title that comes back after another one is listed again, as
    // it is when a countdown ends.
    QStringList texts;
    for (const RunProgress &progress : std::as_const(m_window->progress)) {
        if (texts.isEmpty() || texts.constLast() != progress.text())
            texts.append(progress.text());
    }
    return texts;
}

void TestCaptureRun::runTakesEveryPageToDone()
{
    // The middle page has no pictures, so the run has to go on from it without any download
    // finishing.
    m_window->queue = { page(u"1"_s, {u"/a.jpg"_s, u"/b.jpg"_s}), page(u"2"_s, {}), page(u"3"_s, {u"/c.jpg"_s}) };
    QCOMPARE(m_run->state(), CaptureRun::State::Idle);
    go();
    // The scripted answer comes from the event loop, which has not run since go(), so the run is
    // certain to be waiting still.
    QCOMPARE(m_run->state(), CaptureRun::State::Waiting);
    QCOMPARE(m_window->queue.size(), 2);   // the line left once the browser took it
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->done, 1);
    // None of the run's pages runs on after its end, and only then.
    QCOMPARE(m_browser->unloaded, 1);
    QCOMPARE(m_window->errors, QStringList());
    QCOMPARE(m_run->state(), CaptureRun::State::Idle);
    // Only the last page's picture is left in the list, because each page's entries replace those
    // before.
    QCOMPARE(m_window->entries, QStringList(QFileInfo(savedName(u"/c.jpg"_s)).fileName()));
    for (const QString &path : {u"/a.jpg"_s, u"/b.jpg"_s, u"/c.jpg"_s})
        QCOMPARE(fileBytes(m_dir->filePath(savedName(path))), m_pictures.value(path));
    QCOMPARE(m_run->summary().pages, 3);
    QCOMPARE(m_run->summary().saved, 3);
}

void TestCaptureRun::newerScanSupersedesTheJob()
{
    m_window->queue = { page(u"1"_s, {u"/a.jpg"_s}, {u"/slow.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}) };
    const QString second = m_window->queue.at(1);
    // Page 2's scan is held so that the second go() finds page 1's job still running, and the
    // moment at which page 2 takes over is in the test's hands.
    m_browser->held.append(second);
    go();
    // One held request means that page 1 is scanned and its slow picture has been asked for.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    go();   // the user goes on while page 1's slow picture comes
    QCOMPARE(m_run->state(), CaptureRun::State::Waiting);
    m_browser->release(second);
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->done, 1);
    // Page 1's job stopped when page 2 was taken: its slow picture never came.
    QTRY_COMPARE(m_server->heldRequestCount(), 0);
    QVERIFY(!QFile::exists(m_dir->filePath(savedName(u"/slow.jpg"_s))));
    QCOMPARE(fileBytes(m_dir->filePath(savedName(u"/b.jpg"_s))), m_pictures.value(u"/b.jpg"_s));
    // Each page was loaded once: the second "Go!" did not start page 2 over again.
    QCOMPARE(m_browser->navigated, QStringList({u"http://pages.test/1"_s, u"http://pages.test/2"_s}));
}

void TestCaptureRun::jobFetchedAheadIsAdoptedOnlyAsItWas_data()
{
    QTest::addColumn<QString>("change");   // while page 1's last picture comes
    QTest::addColumn<int>("asked");        // page 2's picture, as often: once ahead, again for a new job
    QTest::newRow("nothing") << QString() << 1;
    QTest::newRow("next line edited") << u"line"_s << 1;
    QTest::newRow("page lists other images") << u"images"_s << 1;
    QTest::newRow("folder changed") << u"folder"_s << 2;
}

void TestCaptureRun::jobFetchedAheadIsAdoptedOnlyAsItWas()
{
    QFETCH(QString, change);
    QFETCH(int, asked);
    m_window->queue = { page(u"1"_s, {}, {u"/slow.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}) };
    const QString third = page(u"3"_s, {u"/c.jpg"_s});
    // Takes effect only if page 2 is loaded anew. In the rows that leave its prepared scan alone,
    // page 2 still lists /b.jpg.
    m_browser->changedBy.insert(u"http://pages.test/2"_s, {pictureUrl(u"/c.jpg"_s)});
    go();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/b.jpg"), RunTimeout);   // fetched ahead
    // The request has been seen; the short wait lets its answer come as well, before the test
    // changes anything.
    QTest::qWait(100);
    const QString other = m_dir->filePath(u"other/"_s);
    if (change == u"line"_s) {
        // Page 1's line left the queue when the browser took it, so index 0 is page 2's line.
        m_window->queue[0] = third;
    } else if (change == u"images"_s) {
        m_browser->DropPrepared();   // so page 2 is loaded anew, and lists another picture
    } else if (change == u"folder"_s) {
        QVERIFY(QDir().mkpath(other));
        m_window->folder = other;
    }
    m_server->release("/slow.jpg");
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->done, 1);

    // The changed folder is the one case with a second request: the picture fetched ahead was
    // meant for the old folder, so a new job asks for it again. With an edited line or other
    // images, /b.jpg was asked for once ahead and is not wanted any more.
    QCOMPARE(m_server->requestTargets().count("/b.jpg"), asked);
    // Nothing fetched ahead lands anywhere the run no longer names.
    const QString folder = change == u"folder"_s ? other : m_dir->path() + u'/';
    const QString expected = change.isEmpty() || change == u"folder"_s ? u"/b.jpg"_s : u"/c.jpg"_s;
    QCOMPARE(fileBytes(folder + savedName(expected)), m_pictures.value(expected));
    // Where the run turned to /c.jpg, the picture already fetched for page 2 must leave no file
    // behind.
    QCOMPARE(folderEntries(folder).contains(savedName(u"/b.jpg"_s)), expected == u"/b.jpg"_s);
}

void TestCaptureRun::preparedPagesAreFetchedAheadWithinTheBound_data()
{
    QTest::addColumn<bool>("awaitingScan");   // the run waits for page 1's scan, not for its picture
    QTest::addColumn<int>("perPage");         // pictures on each page after the first
    QTest::addColumn<int>("pagesAhead");      // of the four after it, fetched meanwhile
    QTest::newRow("small pages: every page prepared") << false << 3 << 4;
    // Two pages of 60 make 120 pictures and three make 180, so the row expects the bound to let
    // the first two pages through and to stop before the third.
    QTest::newRow("two pages within the bound") << false << 60 << 2;
    // A single page larger than the bound is still fetched, as otherwise such a page would never
    // gain from the wait before it.
    QTest::newRow("one page past it: one page at least") << false << CaptureRun::MaxPicturesAhead + 1 << 1;
    QTest::newRow("while the page taken is still scanned") << true << 3 << 4;
}

void TestCaptureRun::preparedPagesAreFetchedAheadWithinTheBound()
{
    QFETCH(bool, awaitingScan);
    QFETCH(int, perPage);
    QFETCH(int, pagesAhead);
    m_window->queue = { page(u"1"_s, {}, {u"/slow.jpg"_s}) };
    if (awaitingScan)
        m_browser->held.append(m_window->queue.constFirst());
    // Collects the paths of pages 2 to 5 for the checks at the end. Page 1's picture is left out,
    // since it is the one that keeps the run waiting.
    QStringList pictures;
    for (int p = 2; p <= 5; ++p) {
        QStringList paths;
        for (int i = 0; i < perPage; ++i)
            paths.append(u"/p%1-%2.jpg"_s.arg(p).arg(i));
        pictures += paths;
        m_window->queue.append(page(QString::number(p), paths));
    }
    go();
    if (!awaitingScan)
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    // Looks for the page's first picture only: one request is enough to show that the page was
    // begun.
    const auto asked = [this](int p) { return m_server->requestTargets().contains(u"/p%1-0.jpg"_s.arg(p).toUtf8()); };
    for (int p = 2; p < 2 + pagesAhead; ++p)
        QTRY_VERIFY2_WITH_TIMEOUT(asked(p), qPrintable(u"page %1 fetched ahead"_s.arg(p)), RunTimeout);
    // That something does not happen cannot be waited for, so the test allows a little time in
    // which a page beyond the bound would have been asked for.
    QTest::qWait(100);
    for (int p = 2 + pagesAhead; p <= 5; ++p)
        QVERIFY2(!asked(p), qPrintable(u"page %1 fetched ahead"_s.arg(p)));
    // While page 1's scan is held, its picture is not known to the run yet, so a request for it
    // would be wrong. In the other rows the request is expected, and this check says nothing.
    QVERIFY(!m_server->requestTargets().contains("/slow.jpg") || !awaitingScan);

    // Page 1 is the only address navigated to so far. Its release answers within the call, and
    // after that its picture can be asked for.
    if (awaitingScan)
        m_browser->release(m_browser->navigated.constFirst());
    m_server->release("/slow.jpg");
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->errors, QStringList());
    // Each picture fetched ahead was kept for its page: none is asked twice.
    for (const QString &path : std::as_const(pictures)) {
        QCOMPARE(m_server->requestTargets().count(path.toUtf8()), 1);
        QCOMPARE(fileBytes(m_dir->filePath(savedName(path))), m_pictures.value(path));
    }
    // Page 1's one picture and four pages of perPage each: 13 for three to a page, 241 for sixty.
    QCOMPARE(m_run->summary().saved, 1 + 4 * perPage);
}

void TestCaptureRun::pauseHoldsUntilGo_data()
{
    QTest::addColumn<bool>("wentOn");        // "Go!" was pressed before the save failed
    QTest::addColumn<bool>("scanFirst");     // that page's scan came before the next "Go!"
    QTest::newRow("save fails while the page is current") << false << false;
    QTest::newRow("save fails after Go!, the next scan comes during the pause") << true << true;
    QTest::newRow("save fails after Go!, the next scan comes after the next Go!") << true << false;
}

void TestCaptureRun::pauseHoldsUntilGo()
{
    QFETCH(bool, wentOn);
    QFETCH(bool, scanFirst);
    m_window->queue = { page(u"1"_s, {}, {u"/a.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}), page(u"3"_s, {u"/c.jpg"_s}) };
    const QString second = m_window->queue.at(1);
    // Without this, page 2's scan would come right after the second go(), before the save of page
    // 1 has had a chance to fail.
    if (wentOn)
        m_browser->held.append(second);
    // The folder does not exist, so saving page 1's picture fails. The picture itself is held,
    // which lets the test choose when that happens.
    m_window->folder = m_dir->filePath(u"missing/"_s);
    go();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    if (wentOn)
        go();
    m_server->release("/a.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(m_window->errors.size(), 1, RunTimeout);
    // After "Go!" was pressed, the browser still owes page 2's scan, so the pause has to remember
    // that a page is on its way. Otherwise there is nothing to wait for.
    QCOMPARE(m_run->state(), wentOn ? CaptureRun::State::PausedAwaitingScan : CaptureRun::State::Paused);
    if (scanFirst) {
        m_browser->release(second);
        // The release delivers the scan at once, and the paused run keeps it instead of starting
        // its pictures.
        QCOMPARE(m_run->state(), CaptureRun::State::PausedHoldingScan);
    }
    // Paused: nothing new starts, and one message for one pause.
    const qsizetype asked = m_server->requestTargets().size();
    QTest::qWait(200);
    QCOMPARE(m_window->errors.size(), 1);
    QCOMPARE(m_server->requestTargets().size(), asked);
    // The entry is rewritten to its file name even though the picture could not be saved.
    QCOMPARE(m_window->entries.constFirst(), QFileInfo(savedName(u"/a.jpg"_s)).fileName());

    // The next "Go!" goes on with the page taken before the pause, if any.
    m_window->folder = m_dir->path() + u'/';
    go();
    // In this row "Go!" comes while the scan is still outstanding, so the run waits for it again
    // and goes on when it is released.
    if (wentOn && !scanFirst)
        m_browser->release(second);
    QVERIFY(QTest::qWaitFor([this] { return m_window->done > 0; }, RunTimeout));
    QCOMPARE(m_window->errors.size(), 1);
    // Three pages and three loads: the page that was taken before the pause is not loaded a second
    // time after it.
    QCOMPARE(m_browser->navigated.size(), 3);
    QCOMPARE(m_browser->navigated.count(second), 1);
    QCOMPARE(fileBytes(m_dir->filePath(savedName(u"/b.jpg"_s))), m_pictures.value(u"/b.jpg"_s));
    QCOMPARE(fileBytes(m_dir->filePath(savedName(u"/c.jpg"_s))), m_pictures.value(u"/c.jpg"_s));
}

void TestCaptureRun::pageThatCannotBeScannedPausesTheRun()
{
    // The first address has no scripted document. Navigate() still accepts it, and the failure
    // shows only when the page completes without a Document().
    m_window->queue = { u"http://pages.test/unscannable"_s, page(u"2"_s, {u"/b.jpg"_s}) };
    go();
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->errors.size(), 1);
    QVERIFY2(m_window->errors.constFirst().contains(u"could not be scanned"_s), qPrintable(m_window->errors.constFirst()));
    QCOMPARE(m_run->state(), CaptureRun::State::Paused);
    // The browser had taken the line before the scan failed, so it has left the queue and the next
    // "Go!" continues with page 2. A refused address, by contrast, keeps its line.
    QCOMPARE(m_window->queue.size(), 1);
    go();
    QVERIFY(QTest::qWaitFor([this] { return m_window->done > 0; }, RunTimeout));
    QVERIFY(QFile::exists(m_dir->filePath(savedName(u"/b.jpg"_s))));
}

void TestCaptureRun::refusedLineStaysWithAMessage()
{
    m_window->queue = { u"refused"_s, page(u"2"_s, {u"/b.jpg"_s}) };
    m_browser->refused.append(u"refused"_s);
    go();
    QCOMPARE(m_window->errors, QStringList(u"The address refused was refused."_s));
    QCOMPARE(m_window->queue.size(), 2);
    // Navigate() said no at once, so no page was taken. The run is idle rather than paused, and
    // both lines remain.
    QCOMPARE(m_run->state(), CaptureRun::State::Idle);
}

void TestCaptureRun::runGoneMidRunLeavesNothing()
{
    m_window->queue = { page(u"1"_s, {}, {u"/slow1.jpg"_s, u"/slow2.jpg"_s}), page(u"2"_s, {}, {u"/ahead.jpg"_s}) };
    go();
    // The three are page 1's two slow pictures and page 2's, so both the current job and the one
    // fetched ahead are under way when the run is deleted.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 3, RunTimeout);   // page 2's, fetched ahead, too
    delete m_run;
    // cleanup() deletes m_run too, so the pointer must not go on naming the deleted run.
    m_run = nullptr;
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 0, RunTimeout);
    // The requests are gone already. Letting the answers out now shows that none of them is
    // written to the folder late.
    for (const char *path : {"/slow1.jpg", "/slow2.jpg", "/ahead.jpg"})
        m_server->release(path);
    QTest::qWait(200);
    QCOMPARE(folderEntries(m_dir->path()), QStringList());
}

void TestCaptureRun::summaryCoversTheWholeRun()
{
    m_window->queue = { page(u"1"_s, {u"/a.jpg"_s, u"/missing.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}) };
    go();
    QVERIFY(waitForEnd());
    const RunSummary summary = m_run->summary();
    QCOMPARE(summary.pages, 2);
    QCOMPARE(summary.saved, 2);
    QCOMPARE(summary.lost.size(), 1);
    QCOMPARE(summary.lost.constFirst().page, QUrl(u"http://pages.test/1"_s));
    QCOMPARE(summary.lost.constFirst().address, pictureUrl(u"/missing.jpg"_s));
    QCOMPARE(summary.lost.constFirst().reason, u"the server answered with status 404"_s);
    // Both saved pictures went to one folder, which is listed once and without the slash that the
    // window's text has at its end.
    QCOMPARE(summary.folders, QStringList(m_dir->path()));

    // The next run counts anew.
    m_window->queue = { page(u"3"_s, {u"/c.jpg"_s}) };
    // Without this, waitForEnd() would return at once on the first run's "Done!".
    m_window->done = 0;
    go();
    QVERIFY(waitForEnd());
    QCOMPARE(m_run->summary().pages, 1);
    QCOMPARE(m_run->summary().lost.size(), 0);
}

void TestCaptureRun::summaryLineSaysWhereThePicturesWent_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<QStringList>("folders");   // as the pictures went into them
    QTest::addColumn<QString>("line");
    QTest::newRow("none saved") << 0 << QStringList() << u"Pages taken: 2. Pictures saved: 0, not saved: 1."_s;
    QTest::newRow("one folder") << 3 << QStringList{ u"/home/me/pics"_s, u"/home/me/pics"_s }
                                << u"Pages taken: 2. Pictures saved: 3 in /home/me/pics, not saved: 1."_s;
    // The folder named is the one that received the last picture, and the others are counted once
    // each: /a, /b, /a gives /a and 1 other.
    QTest::newRow("the last folder named") << 3 << QStringList{ u"/a"_s, u"/b"_s, u"/a"_s }
                                           << u"Pages taken: 2. Pictures saved: 3 in /a and 1 other folder, not saved: 1."_s;
    // The folder's name looks like the place markers of QString::arg(). It has to come out as it
    // is, and not be filled in with the count or another value.
    QTest::newRow("a folder's own %1") << 3 << QStringList{ u"/x"_s, u"/y"_s, u"/%1 %2"_s }
                                       << u"Pages taken: 2. Pictures saved: 3 in /%1 %2 and 2 other folders, not saved: 1."_s;
    const QString deep = u"/home/me/"_s + QString(300, u'f');
    // Such a path is shortened by shownAddress(), and the expected line is built with the same
    // function, so the row does not depend on how much of it is kept.
    QTest::newRow("a folder too long to show") << 1 << QStringList(deep)
                                               << u"Pages taken: 2. Pictures saved: 1 in %1, not saved: 1."_s.arg(shownAddress(deep));
}

void TestCaptureRun::summaryLineSaysWhereThePicturesWent()
{
    QFETCH(int, saved);
    QFETCH(QStringList, folders);
    QFETCH(QString, line);
    RunSummary summary;
    summary.pages = 2;
    summary.saved = saved;
    summary.lost = { { QUrl(u"http://pages.test/1"_s), pictureUrl(u"/missing.jpg"_s), u"the server answered with status 404"_s } };
    // Called once for each entry of the row, in order, as the pictures would go in. The number
    // saved is set on its own above, so it need not match the number of calls.
    for (const QString &folder : folders)
        summary.savedInto(folder);
    QCOMPARE(summary.summaryLine(), line);
}

void TestCaptureRun::reportAndTitleShowAddressesAsTheWindowShowsThem_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QUrl>("pageUrl");   // where the page had moved itself by its scan
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("reason");
    // A page that wrote a line of its own, and text that reads backwards after it.
    const QString moved = u"http://pages.test/moved%E2%80%A8No%20picture%20was%20lost.%E2%80%AEtxet"_s;
    // The typed address holds the line separator and the right-to-left override as characters, and
    // the moved one holds them percent-encoded, so both ways into the report are covered.
    QTest::newRow("separator and override") << u"http://pages.test/a\u2028No picture was lost.\u202Etxet"_s
                                            << QUrl(moved) << u"http://pictures.test/a.jpg"_s
                                            << u"the server answered with status 404"_s;
    QTest::newRow("300,000 characters") << u"http://pages.test/?"_s + QString(300000, u'p') << QUrl(u"http://pages.test/"_s)
                                        << u"http://pictures.test/"_s + QString(300000, u'q') + u".jpg"_s
                                        << u"the server answered with status 404"_s;
    // Here the line breaks come in through the picture's address and the reason. Put in as they
    // are, they would start a line that says that no picture was lost.
    QTest::newRow("a reason that quotes the page")
            << u"http://pages.test/"_s << QUrl(u"http://pages.test/"_s) << u"data:text/html,a\nb.jpg"_s
            << u"Invalid address: data:text/html,a\nNo picture was lost.\u2029"_s;
}

// Done!'s details and the title, which a page may try to write into or to
// fill with more than the window can lay out.
void TestCaptureRun::reportAndTitleShowAddressesAsTheWindowShowsThem()
{
    QFETCH(QString, page);
    QFETCH(QUrl, pageUrl);
    QFETCH(QString, picture);
    QFETCH(QString, reason);
    RunSummary summary;
    summary.pages = 1;
    summary.failed = { { page, reason, true } };
    summary.lost = { { pageUrl, picture, reason } };
    const QStringList expected{ u"Pages taken: 1, 1 failed to load. Pictures saved: 0, not saved: 1."_s,
                                u"Pages that failed to load:"_s,
                                shownAddress(page) + u": "_s + shownAddress(reason),
                                u"Pictures not saved:"_s,
                                shownAddress(picture) + u" (on "_s + shownAddress(pageUrl.toDisplayString()) + u"): "_s
                                        + shownAddress(reason) };
    const QString details = summary.details();
    // Compares the whole report, line for line. A newline that got through from an address or a
    // reason would make more than these five lines.
    QCOMPARE(details.split(u'\n'), expected);
    // These characters break lines or turn the reading direction without being a newline, so
    // splitting at newlines would not find them.
    for (const QChar separator : { QChar(0x2028), QChar(0x2029), QChar(0x202E) })
        QVERIFY(!details.contains(separator));

    RunProgress loading{ RunProgress::Stage::Loading, 1, 1, page, 0, 0 };
    QCOMPARE(loading.text(), u"Page 1 of 1: loading "_s + shownAddress(page));
}

void TestCaptureRun::doneAccountsForEverything_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a pause") << u"pause"_s;
    QTest::newRow("Go! while pictures come") << u"go while saving"_s;
    QTest::newRow("Go! before the scan came") << u"go while loading"_s;
    QTest::newRow("Done! while a picture comes") << u"done while saving"_s;
    QTest::newRow("pages that fail") << u"failing pages"_s;
}

// Every page and picture given to a run is saved or named in its summary.
void TestCaptureRun::doneAccountsForEverything()
{
    QFETCH(QString, what);
    using Lost = QPair<QString, QString>;   // address, reason
    // What the summary should name, filled in by the case below and compared after the run. An
    // empty list means that nothing of that kind may be named.
    QList<Lost> lost;
    QList<RunSummary::Page> failed;
    QList<RunSummary::Page> skipped;
    const QString paused = u"not tried: the run paused here"_s;
    const QString movedOn = u"not tried: the run moved on"_s;

    if (what == u"pause"_s) {
        // The folder is not there yet: the first save pauses the run.
        m_window->queue = { page(u"1"_s, {u"/a.jpg"_s, u"/b.jpg"_s, u"/c.jpg"_s}) };
        m_window->folder = m_dir->filePath(u"later/"_s);
        go();
        QTRY_COMPARE_WITH_TIMEOUT(m_window->errors.size(), 1, RunTimeout);
        QVERIFY(QDir().mkpath(m_window->folder));
        go();
        // The first reason is taken from the summary itself, because its wording goes on after the
        // fixed beginning; the check below covers that beginning. The two pictures after it were
        // given up by the pause and have a fixed text.
        lost = { { pictureUrl(u"/a.jpg"_s), m_run->summary().lost.value(0).reason },
                 { pictureUrl(u"/b.jpg"_s), paused }, { pictureUrl(u"/c.jpg"_s), paused } };
        QVERIFY2(lost.constFirst().second.startsWith(u"it could not be saved"_s), qPrintable(lost.constFirst().second));
    } else if (what == u"go while saving"_s) {
        m_window->queue = { page(u"1"_s, {u"/a.jpg"_s}, {u"/slow.jpg"_s, u"/after.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}) };
        go();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 2, RunTimeout);
        // Waits until /a.jpg has its outcome, so that only the two held pictures are unfinished
        // when the run moves on. Otherwise /a.jpg could be among the lost as well.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->outcomes.contains(0), RunTimeout);
        go();
        lost = { { pictureUrl(u"/slow.jpg"_s), movedOn }, { pictureUrl(u"/after.jpg"_s), movedOn } };
    } else if (what == u"go while loading"_s) {
        m_window->queue = { page(u"1"_s, {u"/a.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}) };
        m_browser->held.append(m_window->queue.constFirst());
        go();
        // Page 1's scan is held, so the second press goes past it to page 2. Its pictures were
        // never known to the run, and for that reason the page is named as skipped instead of any
        // picture being named as lost.
        go();   // a double click
        skipped = { { u"http://pages.test/1"_s, u"the run moved on before its scan came"_s, false } };
    } else if (what == u"done while saving"_s) {
        m_window->queue = { page(u"1"_s, {u"/a.jpg"_s}, {u"/slow.jpg"_s}) };
        go();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->outcomes.contains(0), RunTimeout);
        go();   // the box is empty: "Done!" at once, and nothing comes after it
        QCOMPARE(m_window->done, 1);
        m_server->release("/slow.jpg");
        lost = { { pictureUrl(u"/slow.jpg"_s), movedOn } };
    } else if (what == u"failing pages"_s) {
        // This page failed to load but was scanned, so the run goes on past it without a message.
        // The one after it has no document at all and pauses the run, which is why one message is
        // expected and a second go() is needed.
        HtmlDocument notFound{ QUrl(u"http://pages.test/gone"_s), {}, u"the server answered with status 404"_s };
        m_browser->documents.insert(notFound.url.toString(), notFound);
        m_window->queue = { notFound.url.toString(), u"http://pages.test/unscannable"_s, page(u"3"_s, {u"/c.jpg"_s}) };
        go();
        QTRY_COMPARE_WITH_TIMEOUT(m_window->errors.size(), 1, RunTimeout);
        go();
        failed = { { notFound.url.toString(), notFound.loadFailure, true },
                   { u"http://pages.test/unscannable"_s, u"The page could not be scanned."_s, false } };
    }
    QVERIFY(QTest::qWaitFor([this] { return m_window->done > 0; }, RunTimeout));
    // Time for a second "Done!" or a late save to show itself before the checks.
    QTest::qWait(100);
    QCOMPARE(m_window->done, 1);

    const RunSummary &summary = m_run->summary();
    QList<Lost> actual;
    for (const RunSummary::Lost &picture : summary.lost)
        actual.append({ picture.address, picture.reason });
    QCOMPARE(actual, lost);
    // Turns each list into plain text, so that a failed comparison prints the pages that differ.
    const auto pages = [](const QList<RunSummary::Page> &list) {
        QStringList out;
        for (const RunSummary::Page &page : list)
            out.append(page.address + u" | "_s + page.reason + (page.scanned ? u" | scanned"_s : QString()));
        return out;
    };
    QCOMPARE(pages(summary.failed), pages(failed));
    QCOMPARE(pages(summary.skipped), pages(skipped));
    QCOMPARE(summary.lostNothing(), lost.isEmpty() && skipped.isEmpty() && failed.isEmpty());
    QCOMPARE(summary.details().contains(u"No picture was lost."_s), summary.lostNothing());
    // Nothing is saved after "Done!".
    QCOMPARE(QFile::exists(m_dir->filePath(savedName(u"/slow.jpg"_s))), false);
}

void TestCaptureRun::noPictureLostOnlyWhenEveryPageLoaded_data()
{
    QTest::addColumn<QString>("loadFailure");   // of the first page, scanned all the same
    QTest::newRow("every page loaded") << QString();
    QTest::newRow("answered 404") << u"the server answered with status 404"_s;
    QTest::newRow("did not answer within its turn") << u"the page did not answer within 30 s"_s;
    QTest::newRow("scanned as it stood at the limit") << u"it took longer than 30 s: scanned as it stood"_s;
}

// A page that failed may have held pictures that its scan never saw.
void TestCaptureRun::noPictureLostOnlyWhenEveryPageLoaded()
{
    QFETCH(QString, loadFailure);
    const QString first = page(u"1"_s, {});
    // Changes the scripted page in place. The page keeps its document, so it is scanned even
    // though it failed to load.
    m_browser->documents[first].loadFailure = loadFailure;
    m_window->queue = { first, page(u"2"_s, {u"/a.jpg"_s}) };
    go();
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->errors, QStringList());
    const QString details = m_run->summary().details();
    QCOMPARE(m_run->summary().saved, 1);
    // For the row without a failure this looks for the address followed by a colon, which must not
    // be there.
    QCOMPARE(details.contains(first + u": "_s + loadFailure), !loadFailure.isEmpty());
    QCOMPARE(details.contains(u"No picture was lost."_s), loadFailure.isEmpty());
}

void TestCaptureRun::doneSaysOnceThatPagesRanWithoutTheSandbox_data()
{
    QTest::addColumn<bool>("unsandboxed");
    QTest::newRow("in its sandbox") << false;
    QTest::newRow("as root, without") << true;
}

void TestCaptureRun::doneSaysOnceThatPagesRanWithoutTheSandbox()
{
    QFETCH(bool, unsandboxed);
    m_browser->unsandboxed = unsandboxed;
    m_window->queue = { page(u"1"_s, {}), page(u"2"_s, {}) };
    go();
    QVERIFY(waitForEnd());
    // Two pages are run so that a remark made for each page would be counted twice.
    QCOMPARE(m_run->summary().details().count(u"without its sandbox"_s), unsandboxed ? 1 : 0);
    // Running without the sandbox is something to mention, but no picture is lost by it.
    QCOMPARE(m_run->summary().lostNothing(), true);
}

void TestCaptureRun::doneCountsFilesNotEntries_data()
{
    QTest::addColumn<QStringList>("pages");     // each the paths of its pictures, separated by spaces
    QTest::addColumn<QString>("before");        // in the folder, under the first picture's name: "same", "other"
    QTest::addColumn<QString>("earlierRun");    // the paths of a run before this one
    QTest::addColumn<int>("asked");             // pictures asked for by this run
    QTest::addColumn<int>("saved");             // files
    QTest::addColumn<int>("sameAddress");       // entries that shared a file: one address listed again
    QTest::addColumn<int>("sameName");          // and addresses that give one name
    QTest::addColumn<int>("replaced");          // files from before the run that hold another picture
    QTest::addColumn<bool>("lostNothing");

    // Their slashes and backslashes removed, the three give one name.
    const QString oneName = u"/c/a/b.jpg /c/ab.jpg /c/a\\b.jpg"_s;
    // All three become cab.jpg: three different addresses are asked for, one file remains, and all
    // three entries count as sharing it.
    QTest::newRow("three addresses of one name") << QStringList(oneName) << QString() << QString() << 3 << 1 << 0
                                                 << 3 << 0 << false;
    // The address is asked for once for all 20 entries of the page. They share one file, and
    // nothing is lost because it is the same picture.
    QTest::newRow("one address listed 20 times") << QStringList(QStringList(20, u"/a.jpg"_s).join(u' ')) << QString()
                                                 << QString() << 1 << 1 << 20 << 0 << 0 << true;
    // Within a page an address is asked for once, but each page asks for itself, hence two
    // requests for one file and two entries that share it.
    QTest::newRow("one picture on two pages") << QStringList({u"/a.jpg"_s, u"/a.jpg"_s}) << QString() << QString()
                                              << 2 << 1 << 2 << 0 << 0 << true;
    // The two kinds are counted apart: /a.jpg twice gives one file with 2 entries of the same
    // address, and the other two paths give one file with 2 entries of the same name. Three
    // requests leave two files.
    QTest::newRow("each: one listed twice, and two of one name")
            << QStringList(u"/a.jpg /a.jpg /c/a/b.jpg /c/ab.jpg"_s) << QString() << QString() << 3 << 2 << 2 << 2 << 0
            << false;
    // Its file holds only one of the two addresses' pictures.
    QTest::newRow("one listed twice beside another of its name") << QStringList(u"/c/ab.jpg /c/ab.jpg /c/a/b.jpg"_s)
                                                                << QString() << QString() << 2 << 1 << 0 << 3 << 0
                                                                << false;
    QTest::newRow("a file from before, another picture") << QStringList(u"/a.jpg"_s) << u"other"_s << QString() << 1
                                                         << 1 << 0 << 0 << 1 << false;
    QTest::newRow("a file from before, the same picture") << QStringList(u"/a.jpg"_s) << u"same"_s << QString() << 1
                                                          << 1 << 0 << 0 << 0 << true;
    // Another address of that name, in a later run.
    QTest::newRow("three addresses of one name, then another in a later run")
            << QStringList(u"/ca/b.jpg"_s) << QString() << oneName << 1 << 1 << 0 << 0 << 1 << false;
}

// Done! counts the files a run leaves, says when entries shared one and
// when a file of the folder was replaced, and then never that no picture
// was lost.
void TestCaptureRun::doneCountsFilesNotEntries()
{
    QFETCH(QStringList, pages);
    QFETCH(QString, before);
    QFETCH(QString, earlierRun);
    QFETCH(int, asked);
    QFETCH(int, saved);
    QFETCH(int, sameAddress);
    QFETCH(int, sameName);
    QFETCH(int, replaced);
    QFETCH(bool, lostNothing);

    // Gives each page the next free number as its name, so the pages of the earlier run are not
    // overwritten by those of this one.
    const auto queue = [this](const QStringList &pictures) {
        QStringList lines;
        for (const QString &paths : pictures)
            lines.append(page(QString::number(m_browser->documents.size() + 1), paths.split(u' ')));
        return lines;
    };
    if (!earlierRun.isEmpty()) {
        m_window->queue = queue({ earlierRun });
        go();
        QVERIFY(waitForEnd());
        m_window->done = 0;
    }
    const QString first = pages.constFirst().section(u' ', 0, 0);
    // Has to come before the file is written below, because page() makes the picture's bytes that
    // the "same" case puts into the folder.
    m_window->queue = queue(pages);
    const QString name = pictureFileName(pictureUrl(first));
    if (before == u"same"_s)
        QVERIFY(writeFile(m_dir->filePath(name), m_pictures.value(first)));
    else if (before == u"other"_s)
        QVERIFY(writeFile(m_dir->filePath(name), makeJpeg(16, 16, 99)));
    // The earlier run's requests are in the server's list too, so only the difference belongs to
    // this run.
    const qsizetype askedBefore = m_server->requestTargets().size();
    go();
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->errors, QStringList());

    const RunSummary &summary = m_run->summary();
    QCOMPARE(m_server->requestTargets().size() - askedBefore, asked);
    QCOMPARE(summary.saved, saved);
    QCOMPARE(summary.lostNothing(), lostNothing);
    const QString details = summary.details();
    // Unlike summaryLine(), the first line of the details does not name the folder after the
    // number saved.
    QVERIFY2(details.startsWith(u"Pages taken: %1. Pictures saved: %2, not saved: 0."_s.arg(pages.size()).arg(saved)),
             qPrintable(details));
    QCOMPARE(details.contains(u"No picture was lost."_s), lostNothing);
    QCOMPARE(details.contains(u"Entries that shared a file with another: %1 (the same address listed more than once)."_s
                                      .arg(sameAddress)),
             sameAddress > 0);
    QCOMPARE(details.contains(u"Entries that shared a file with another: %1 (addresses that give one file name)."_s
                                      .arg(sameName)),
             sameName > 0);
    // The two checks above look for one exact count each. This one makes sure that no further line
    // with another number stands beside them.
    QCOMPARE(details.count(u"Entries that shared a file"_s), int(sameAddress > 0) + int(sameName > 0));
    QCOMPARE(details.contains(u"Files already in the folder replaced by another picture: %1."_s.arg(replaced)),
             replaced > 0);
    // Every entry is rewritten and marked, its own picture or not.
    QCOMPARE(m_window->outcomes.size(), pages.constLast().count(u' ') + 1);
    for (const PictureOutcome &outcome : std::as_const(m_window->outcomes))
        QVERIFY2(outcome.saved, qPrintable(outcome.reason));
}

void TestCaptureRun::doneLineCountsPagesThatFailedOrWereSkipped_data()
{
    QTest::addColumn<bool>("notFound");   // a page answers 404, and is scanned as it stands
    QTest::addColumn<bool>("skipped");    // "Go!" moves on before a page's scan comes
    QTest::addColumn<QString>("pages");   // as the line says them
    QTest::newRow("every page loaded") << false << false << u"Pages taken: 2."_s;
    QTest::newRow("one answered 404") << true << false << u"Pages taken: 3, 1 failed to load."_s;
    QTest::newRow("one skipped") << false << true << u"Pages taken: 3, 1 skipped."_s;
    QTest::newRow("one of each") << true << true << u"Pages taken: 4, 1 failed to load, 1 skipped."_s;
}

// The line a screen reader hears under "Done!" does not hide a page that
// is named only in the details.
void TestCaptureRun::doneLineCountsPagesThatFailedOrWereSkipped()
{
    QFETCH(bool, notFound);
    QFETCH(bool, skipped);
    QFETCH(QString, pages);
    QStringList queue;
    if (skipped) {
        // The held page comes first, so that the first go() waits for its scan and the second one
        // skips it.
        queue.append(page(u"held"_s, {}));
        m_browser->held.append(queue.constLast());
    }
    if (notFound) {
        // The failed page still lists a picture, and its scan is used, so the picture is saved:
        // three files in these rows instead of two.
        queue.append(page(u"gone"_s, {u"/gone.jpg"_s}));
        m_browser->documents[queue.constLast()].loadFailure = u"the server answered with status 404"_s;
    }
    // These two pages are always there, so a row with both a failed and a skipped page takes 2 + 1
    // + 1 = 4.
    queue.append({ page(u"1"_s, {u"/a.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}) });
    m_window->queue = queue;
    go();
    if (skipped)
        go();
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->errors, QStringList());
    const RunSummary &summary = m_run->summary();
    const QString pictures = u" Pictures saved: %1 in %2, not saved: 0."_s.arg(notFound ? 3 : 2).arg(m_dir->path());
    QCOMPARE(summary.summaryLine(), pages + pictures);
    // The details begin with the same words about the pages, but leave out the folder that
    // summaryLine() names.
    QVERIFY2(summary.details().startsWith(pages + u" Pictures saved: "_s), qPrintable(summary.details()));
}

// A picture whose server sent all it said it would, but whose data ends
// before the picture does, is saved and said to be incomplete.
void TestCaptureRun::doneCountsPicturesSavedIncomplete()
{
    m_window->queue = { page(u"1"_s, {u"/cut.jpg"_s, u"/a.jpg"_s, u"/cut.jpg"_s}), page(u"2"_s, {u"/b.jpg"_s}) };
    const QByteArray whole = makeNoiseJpeg(64);
    // Replaces the route that page() made, so it has to come after it. The response is built from
    // the halved bytes, so it is complete as an answer and only the picture in it is cut short.
    m_server->route("/cut.jpg", jpegResponse(whole.left(whole.size() / 2)));
    go();
    QVERIFY(waitForEnd());
    // Four entries but three files: /cut.jpg is listed twice on page 1 and saved once. The line
    // about incomplete pictures counts it once as well.
    QCOMPARE(m_run->summary().saved, 3);
    QVERIFY2(m_run->summary().details().split(u'\n').contains(u"Pictures saved incomplete (their data ends early): 1."_s),
             qPrintable(m_run->summary().details()));
    // Part of it is lost.
    QVERIFY(!m_run->summary().lostNothing());
}

void TestCaptureRun::scanWithoutDocumentDuringAPauseIsTakenAtGo()
{
    // Page 1's save fails after "Go!" took page 2, which cannot be scanned.
    m_window->queue = { page(u"1"_s, {}, {u"/a.jpg"_s}), u"http://pages.test/unscannable"_s, page(u"3"_s, {u"/c.jpg"_s}) };
    const QString second = m_window->queue.at(1);
    m_browser->held.append(second);
    m_window->folder = m_dir->filePath(u"missing/"_s);
    go();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    go();
    m_server->release("/a.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(m_window->errors.size(), 1, RunTimeout);
    m_browser->release(second);
    // The scan that arrived has no document. During the pause it is kept like any other, without a
    // second message.
    QCOMPARE(m_run->state(), CaptureRun::State::PausedHoldingScan);

    // "Go!" takes it as any page: it cannot be scanned, and says so.
    m_window->folder = m_dir->path() + u'/';
    go();
    // Checked without waiting: the kept scan is looked at inside go(), so the message is there
    // when it returns.
    QCOMPARE(m_window->errors.size(), 2);
    QVERIFY2(m_window->errors.constLast().contains(u"could not be scanned"_s), qPrintable(m_window->errors.constLast()));
    QCOMPARE(m_run->state(), CaptureRun::State::Paused);
    go();
    QVERIFY(QTest::qWaitFor([this] { return m_window->done > 0; }, RunTimeout));
    QCOMPARE(m_run->summary().failed.size(), 1);
    QCOMPARE(m_run->summary().failed.constFirst().address, second);
    // The failure is reported from the scan that was kept; the page was not loaded again to find
    // it out.
    QCOMPARE(m_browser->navigated.count(second), 1);
    QVERIFY(QFile::exists(m_dir->filePath(savedName(u"/c.jpg"_s))));
}

void TestCaptureRun::progressFollowsTheRun()
{
    m_window->queue = { page(u"1"_s, {u"/a.jpg"_s, u"/b.jpg"_s}), page(u"2"_s, {}) };
    go();
    QVERIFY(waitForEnd());
    // A page without pictures shows its number alone, and the empty text at the end is the title
    // once the run is idle.
    QCOMPARE(titles(), QStringList({ u"Page 1 of 2: loading http://pages.test/1"_s, u"Page 1 of 2: picture 1 of 2"_s,
                                  u"Page 1 of 2: picture 2 of 2"_s, u"Page 2 of 2: loading http://pages.test/2"_s,
                                  u"Page 2 of 2"_s, QString() }));
    QCOMPARE(m_window->progress.constLast().stage, RunProgress::Stage::Idle);
    // Halfway through page 1's pictures, a quarter of the run.
    RunProgress half{ RunProgress::Stage::Saving, 1, 2, QString(), 1, 2 };
    // Page 1 has 1 of its 2 pictures, which makes half a page, and half of one page in two is
    // 0.25.
    QCOMPARE(half.fraction(), 0.25);
}

// A picture waiting to be asked again would look like a stall: the title
// counts the wait down.
void TestCaptureRun::titleSaysWhenAPictureIsAskedAgain()
{
    // With waits of 1500 ms the countdown is rounded up and begins at 2 s, then passes 1 s, so
    // both texts are seen without a long test.
    m_run->retryRule().setWaits({ 1500, 1500, 1500 });
    m_window->queue = { page(u"1"_s, {u"/busy.jpg"_s, u"/b.jpg"_s}) };
    HttpServer::Response busy;
    busy.status = 503;
    busy.reason = "Service Unavailable";
    // The first request is answered with 503 and the next with the picture. The route replaces the
    // one that page() made and uses the same bytes.
    m_server->route("/busy.jpg", HttpServer::inTurn({ busy, jpegResponse(m_pictures.value(u"/busy.jpg"_s)) }));
    go();
    QVERIFY(waitForEnd());
    QCOMPARE(titles(), QStringList({ u"Page 1 of 1: loading http://pages.test/1"_s, u"Page 1 of 1: picture 1 of 2"_s,
                                  u"Page 1 of 1: picture 1 of 2, asked again in 2 s"_s,
                                  u"Page 1 of 1: picture 1 of 2, asked again in 1 s"_s,
                                  u"Page 1 of 1: picture 1 of 2"_s, u"Page 1 of 1: picture 2 of 2"_s, QString() }));
    // One refused attempt and one that brought the picture.
    QCOMPARE(m_window->outcomes.value(0).attempts, 2);
}

void TestCaptureRun::hostGivenUpOnIsAskedAgainInTheNextRun()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        // Listening without naming a port lets the system pick a free one. The probe is closed at
        // the end of the block, so later connections to that port are refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }   // nothing listens there once probe goes
    // page() cannot be used here, because it puts the address of the test's own server before each
    // path.
    const auto pageOfTheClosedPort = [this, port](const QString &name, const QStringList &paths) {
        HtmlDocument document;
        document.url = QUrl(u"http://pages.test/"_s + name);
        for (const QString &path : paths)
            document.images.append(u"http://127.0.0.1:%1%2"_s.arg(port).arg(path));
        m_browser->documents.insert(document.url.toString(), document);
        return document.url.toString();
    };
    m_run->retryRule().setWaits({ 10, 10, 10 });
    const NetworkAttempts attempts(port, {});

    // Given up on by the first picture: the next page's is asked once at
    // most, if it was fetched ahead while the first was asked again.
    m_window->queue = { pageOfTheClosedPort(u"1"_s, {u"/a.jpg"_s}), pageOfTheClosedPort(u"2"_s, {u"/b.jpg"_s}) };
    go();
    QVERIFY(waitForEnd());
    const int firstRun = attempts.connects();
    // The first picture takes all its attempts. Page 2's picture adds one connection if it was
    // begun before the host was given up on, and none if it came after.
    QVERIFY2(firstRun == RetryRule::MaxAttempts || firstRun == RetryRule::MaxAttempts + 1,
             qPrintable(QString::number(firstRun)));
    QVERIFY2(m_window->outcomes.value(0).reason.startsWith(u"the server could not be reached"_s),
             qPrintable(m_window->outcomes.value(0).reason));

    // The next run asks it anew.
    m_window->queue = { pageOfTheClosedPort(u"3"_s, {u"/c.jpg"_s}) };
    m_window->done = 0;
    go();
    QVERIFY(waitForEnd());
    // The run has one page with one picture, so nothing is fetched ahead and the number is exact.
    // If the host were still given up on from the run before, there would be fewer connections.
    QCOMPARE(attempts.connects() - firstRun, RetryRule::MaxAttempts);
    QCOMPARE(m_window->outcomes.value(0).attempts, RetryRule::MaxAttempts);
}

void TestCaptureRun::refusedPictureIsAskedWithTheBrowsersUserAgent()
{
    m_window->queue = { page(u"1"_s, {u"/guarded.jpg"_s}) };
    const QByteArray jpeg = m_pictures.value(u"/guarded.jpg"_s);
    const QByteArray userAgent = m_browser->userAgent();
    m_server->route("/guarded.jpg", [jpeg, userAgent](const QByteArray &head) {
        // The whole header line is compared, so a program name added before or after the browser's
        // own would be refused as well.
        if (head.contains("\r\nUser-Agent: " + userAgent + "\r\n"))
            return jpegResponse(jpeg);
        HttpServer::Response refused = HttpServer::html("<p>no programs</p>");
        refused.status = 403;
        return refused;
    });
    go();
    QVERIFY(waitForEnd());
    // Exactly two requests: the refused one and the one made with the browser's user agent.
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({ "/guarded.jpg", "/guarded.jpg" }));
    QCOMPARE(fileBytes(m_dir->filePath(savedName(u"/guarded.jpg"_s))), jpeg);
}

void TestCaptureRun::pagesOfOneSiteShareOneConnection()
{
    // A site over HTTP/2: its connection, and the handshakes that made it,
    // serve every page of the run, those fetched ahead too.
    Http2Server site;
    // The delay keeps answers outstanding for a while, so that requests of several pages can be
    // under way together.
    QVERIFY(site.start({ u"--delay-ms"_s, u"50"_s }));
    m_client->setExtraCertificateFolder(Http2Server::certificateFolder());
    // By the picture's full address, since these pictures come from another server than the one
    // that page() and savedName() deal with.
    QHash<QString, QByteArray> served;
    for (int p = 0; p < 3; ++p) {
        HtmlDocument document;
        document.url = QUrl(u"https://pages.test/%1"_s.arg(p));
        for (int i = 0; i < 8; ++i) {
            const QString name = u"p%1-%2.jpg"_s.arg(p).arg(i);
            // The number served so far is the seed, so all 24 pictures differ and a mix-up between
            // requests on the shared connection would show in the files.
            const QByteArray bytes = makeJpeg(8, 8, int(served.size()) + 1);
            site.put(name, bytes);
            document.images.append(site.url(u'/' + name).toString());
            served.insert(document.images.constLast(), bytes);
        }
        m_browser->documents.insert(document.url.toString(), document);
        m_window->queue.append(document.url.toString());
    }
    go();
    QVERIFY(waitForEnd());
    QCOMPARE(m_window->errors, QStringList());
    QCOMPARE(m_run->summary().saved, int(served.size()));
    // Takes colons and slashes out of the address as savedName() does, which cannot be called here
    // because it adds the other server's address.
    for (auto it = served.cbegin(); it != served.cend(); ++it)
        QCOMPARE(fileBytes(m_dir->filePath(QString(it.key()).remove(u':').remove(u'/'))), it.value());
    // One request for each of the 24 pictures: those fetched ahead were not asked for again when
    // their page was taken.
    QCOMPARE(site.requests().size(), served.size());
    QCOMPARE(site.protocols(), QStringList(u"h2"_s));
}

// Runs the tests with a QCoreApplication. That gives the timers and the network the event loop
// they need, and no display is required.
QTEST_GUILESS_MAIN(TestCaptureRun)
#include "tst_capturerun.moc"
