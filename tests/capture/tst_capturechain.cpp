#include "capturejob.h"
#include "devtools/browserprocess.h"
#include "guitestmain.h"
#include "hiddenbrowser.h"
#include "httpserver.h"
#include "jpegfixture.h"
#include "processes.h"
#include "runtesting.h"
#include "tinternetexplorer.h"
#include "unit1.h"
#include "windowruntest.h"

#include <QDir>
#include <QLocale>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// In milliseconds. It is an upper bound, not a fixed wait: the waiting macros return as soon as
// their condition holds, so a high value costs time only when something fails.
constexpr int RunTimeout = 30000;

} // namespace

class TestCaptureChain : public WindowRunTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void pageWithOneFailureSavesTheRestAndGoesOn();
    void threePagesEndInDone();
    void runOverPagesThatNeverEndEndsByItself();
    void goDuringADownloadSkipsNothing_data();
    void goDuringADownloadSkipsNothing();
    void saveFailurePausesTheRunAndTellsTheUser();
    void overlongNameIsSavedShortened();
    void nextLineChangedDuringADownloadIsTakenAsItNowIs_data();
    void nextLineChangedDuringADownloadIsTakenAsItNowIs();
    void preparingAheadKeepsTheRunsOrder();
    void nextPagesPicturesComeWhileThisPageFinishes();
    void saveFailureDropsPicturesFetchedAhead();
    void saveFailureAfterGoPausesTheRunUntilTheNextGo();
    void picturesFetchedAheadGoToTheFolderNamedWhenTheirPageIsTaken();
    void eachPictureShowsItsOutcome();
    void javascriptLineDoesNotStallTheRun();
    void pageWhoseProcessCrashesFailsAndTheRunGoesOn();
    void pageListingMoreThanItsBoundSavesWhatItListedAndTheRunGoesOn();
    void browserKilledDuringARunIsStartedAgain();
    void crashingPagesLoseOnlyThemselves();
    void browserEndedLosesAtMostThePageUnderWay_data();
    void browserEndedLosesAtMostThePageUnderWay();
    void windowClosedDuringARunLeavesNoBrowserBehind();
    void lastPageRunsNoMoreAfterDone();
    void picturesRevealedWhenSeenAreSaved();
    void pictureGuardedAgainstHotlinksIsSavedWithThePageAsReferer();
    void lineThatLoadsNoDocumentIsAPageWithoutImages_data();
    void lineThatLoadsNoDocumentIsAPageWithoutImages();

private:
    QString url(const QString &path) const { return m_server->url(path).toString(); }
    QString fileNameOf(const QString &path) const { return QString(url(path)).remove(u':').remove(u'/'); }
    // Serves a page whose images are the given paths.
    void servePage(const QByteArray &path, const QStringList &images, int delayMs = 0);
    // A held picture is answered once m_server->release() is called for it.
    void serveJpeg(const QString &path, int delayMs = 0, bool held = false);
    void queue(const QStringList &pages);
    // Each page the server was asked for, as often as it was, sorted: the
    // pages loaded ahead side by side reach it in either order.
    QList<QByteArray> pagesRequested() const;
    // The pages a spy on DocumentComplete saw, in order.
    static QList<QUrl> scannedPages(const QSignalSpy &scans);
    // The lines of Done!'s "Pages that failed to load", each "address: why".
    static QStringList failedPages(const QMessageBox *box);
    // Lines page1..pageN, each a page of one picture, served after delayMs.
    void servePages(int count, int delayMs);
    // Those of the pictures of page1..pageN saved as served.
    int savedPictures(int count) const;

    // Filled by serveJpeg() alone, so it doubles as the list of pictures a run is able to save. A
    // path that is in a page but not routed, or routed by hand, is not in here. Being a hash it
    // has no useful order, so names gathered from it are sorted before a comparison.
    QHash<QString, QByteArray> m_pictures;   // path -> bytes served
};

void TestCaptureChain::init()
{
    // When this fails, Qt Test skips the test function, so the tests can use the form, server and
    // folder without checking them first.
    QVERIFY(startRun());
    m_pictures.clear();
}

void TestCaptureChain::cleanup()
{
    endRun();
}

// The paths go into src as they are, without HTML escaping, so they must not contain quotes. They
// are relative to the host, and the page resolves them to the full addresses that url() gives. A
// delay holds back the answer, not the moment the request is logged.
void TestCaptureChain::servePage(const QByteArray &path, const QStringList &images, int delayMs)
{
    QByteArray markup = "<html><body>";
    for (const QString &image : images)
        markup += "<img src=\"" + image.toUtf8() + "\">";
    HttpServer::Response page = HttpServer::html(markup + "</body></html>");
    page.delayMs = delayMs;
    m_server->route(path, page);
}

void TestCaptureChain::serveJpeg(const QString &path, int delayMs, bool held)
{
    // The number of pictures served so far is passed along, so that each new path gets an argument
    // of its own: 0 for the first, 1 for the second. It has to be read before the insert below.
    const QByteArray bytes = makeJpeg(20, 20, int(m_pictures.size()));
    m_pictures.insert(path, bytes);
    HttpServer::Response picture = jpegResponse(bytes);
    picture.delayMs = delayMs;
    picture.held = held;
    m_server->route(path.toUtf8(), picture);
}

void TestCaptureChain::queue(const QStringList &pages)
{
    QStringList lines;
    for (const QString &page : pages)
        lines.append(url(page));
    m_form->Memo1->setPlainText(lines.join(u'\n'));
}

// Goes by the prefix alone, so a picture named /page.jpg would be counted as a page too. The
// sorting is by text, which matches page order only up to /page9.
QList<QByteArray> TestCaptureChain::pagesRequested() const
{
    QList<QByteArray> pages;
    for (const QByteArray &target : sortedTargets(*m_server)) {
        if (target.startsWith("/page"))
            pages.append(target);
    }
    return pages;
}

// The first argument of the signal is the page's address. A page that was merely loaded ahead does
// not appear until it is scanned, which is how the tests tell loading from scanning.
QList<QUrl> TestCaptureChain::scannedPages(const QSignalSpy &scans)
{
    QList<QUrl> pages;
    for (const QList<QVariant> &scan : scans)
        pages.append(scan.constFirst().toUrl());
    return pages;
}

void TestCaptureChain::pageWithOneFailureSavesTheRestAndGoesOn()
{
    QStringList images;
    for (int i = 0; i < 10; ++i) {
        const QString path = u"/pic%1.jpg"_s.arg(i);
        if (i != 4)
            serveJpeg(path);   // pic4.jpg is not there: 404
        images.append(path);
    }
    // Goes in between pic2 and pic3, so the page lists eleven entries: nine pictures that can be
    // saved, one that is missing and one that is not a JPEG by its name. Both misfits sit in the
    // middle, so the pictures after them show that the run went on.
    images.insert(3, u"/icon.gif"_s);
    servePage("/page1", images);
    servePage("/page2", {u"/pic0.jpg"_s});
    queue({u"/page1"_s, u"/page2"_s});

    QMessageBox *box = goToMessage();
    // goToMessage() can come back with a null pointer when no box appears. QVERIFY returns from
    // the test at that point, so the lines below may use the box.
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);

    QCOMPARE(pagesRequested(), QList<QByteArray>({"/page1", "/page2"}));
    QStringList expected;
    for (auto it = m_pictures.cbegin(); it != m_pictures.cend(); ++it) {
        expected.append(fileNameOf(it.key()));
        QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(it.key()))), it.value());
    }
    expected.sort();
    QCOMPARE(expected.size(), 9);
    // Hidden files are listed as well, so a temporary file left behind under a dotted name would
    // break the equality. pic0.jpg is on both pages but has one address, hence one file.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    // The list shows the last page, its entry renamed to the file name.
    QCOMPARE(m_form->lstbxlinks->count(), 1);
    QCOMPARE(m_form->lstbxlinks->item(0)->text(), fileNameOf(u"/pic0.jpg"_s));
}

void TestCaptureChain::threePagesEndInDone()
{
    for (int page = 1; page <= 3; ++page) {
        const QString a = u"/p%1a.jpg"_s.arg(page);
        // The upper-case ending checks that .JPEG counts as a picture's name just as .jpg does.
        // With two such pictures on each of three pages, six files are expected below.
        const QString b = u"/p%1b.JPEG"_s.arg(page);
        serveJpeg(a);
        serveJpeg(b);
        servePage("/page" + QByteArray::number(page), {a, u"/skip.png"_s, b});
    }
    queue({u"/page1"_s, u"/page2"_s, u"/page3"_s});

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(m_form->Memo1->toPlainText(), QString());
    QCOMPARE(pagesRequested(), QList<QByteArray>({"/page1", "/page2", "/page3"}));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 6);
    QCOMPARE(m_form->lstbxlinks->count(), 3);
    // An entry that is not fetched keeps its full address, while fetched ones are renamed to the
    // file name. Row 1 is the PNG, which stands between the two pictures.
    QCOMPARE(m_form->lstbxlinks->item(1)->text(), url(u"/skip.png"_s));
}

void TestCaptureChain::runOverPagesThatNeverEndEndsByItself()
{
    // An article that loads the next one whenever it is scrolled to its end,
    // and a page whose script never yields once it has loaded; then a page
    // as any other, on the same site.
    for (int article = 1; article <= 300; ++article) {
        m_server->route("/next/" + QByteArray::number(article), HttpServer::html(R"(<body style="height: 3000px">
<img src="/article.jpg"><script>addEventListener('scroll', function () {
    if (innerHeight + scrollY >= document.documentElement.scrollHeight - 10)
        location.href = '/next/)" + QByteArray::number(article + 1) + R"(';
});</script></body>)"));
    }
    m_server->route("/loop", HttpServer::html(R"(<img src="/loop.jpg"><script>
addEventListener('load', function () { for (;;) {} });</script>)"));
    serveJpeg(u"/article.jpg"_s);
    serveJpeg(u"/loop.jpg"_s);
    serveJpeg(u"/after.jpg"_s);
    servePage("/first", {});
    servePage("/page", {u"/after.jpg"_s});
    // Long enough for the article and its reveal, short enough for a test.
    m_form->internetExplorer()->setTurnLimit(6000, 1000);
    // The engine starts with the first page, in its own time.
    queue({u"/first"_s});
    QMessageBox *started = goToMessage(RunTimeout);
    QVERIFY(started);
    started->close();
    queue({u"/next/1"_s, u"/loop"_s, u"/page"_s});

    QMessageBox *box = goToMessage(RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    // The looping page's script was ended and the page scanned; the page of
    // its site loaded beside it meanwhile: both pages' pictures are saved.
    for (const QString &picture : { u"/loop.jpg"_s, u"/after.jpg"_s })
        QVERIFY2(fileBytes(m_folder->filePath(fileNameOf(picture))) == m_pictures.value(picture),
                 qPrintable(box->detailedText()));
    // Both pages are named among those that failed to load; on a busy
    // machine the article may not answer its last scan in time either.
    const QString details = box->detailedText();
    const QString failed = details.section(u"Pages that failed to load:\n"_s, 1);
    QVERIFY2(failed.contains(url(u"/next/1"_s) + u": it took longer than 6 s: scanned as it stood"_s)
                     || failed.contains(url(u"/next/1"_s) + u": the page did not answer within 6 s"_s),
             qPrintable(details));
    QVERIFY2(failed.contains(url(u"/loop"_s) + u": it took longer than 6 s: scanned as it stood"_s), qPrintable(details));
}

void TestCaptureChain::goDuringADownloadSkipsNothing_data()
{
    QTest::addColumn<int>("pictureDelay");
    QTest::addColumn<int>("nextPageDelay");
    // The two rows turn the race round. With 3000 and 0 the next page is ready long before the
    // picture; with 300 and 2000 the picture ends while the next page is still being loaded.
    QTest::newRow("next page scanned before the picture arrives") << 3000 << 0;
    QTest::newRow("picture arrives before the next page is scanned") << 300 << 2000;
}

void TestCaptureChain::goDuringADownloadSkipsNothing()
{
    QFETCH(int, pictureDelay);
    QFETCH(int, nextPageDelay);
    serveJpeg(u"/slow.jpg"_s, pictureDelay);
    serveJpeg(u"/quick.jpg"_s);
    servePage("/page1", {u"/slow.jpg"_s, u"/quick.jpg"_s});
    servePage("/page2", {u"/quick.jpg"_s}, nextPageDelay);
    servePage("/page3", {u"/quick.jpg"_s});
    queue({u"/page1"_s, u"/page2"_s, u"/page3"_s});
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);

    m_form->btnFindLinks->click();
    // The second click must fall into the download, so the test waits until the server has seen
    // the request for the slow picture. Clicking straight away could hit the run before page 1 was
    // scanned.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/slow.jpg"), RunTimeout);
    m_form->btnFindLinks->click();   // the user skips ahead while the picture downloads

    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    // Done may come before the slow picture's answer. Waiting out its full delay gives a late
    // finish the chance to scan another page or open a second box, which the next checks would
    // catch.
    QTest::qWait(pictureDelay);   // anything the old page still does, it does now
    QCOMPARE(openMessageBoxes(m_form).size(), 1);
    const QList<QUrl> scanned = scannedPages(scans);
    // An exact list catches both faults a double step could cause: a page left out, and a page
    // scanned twice.
    QCOMPARE(scanned, QList<QUrl>({m_server->url(u"/page1"_s), m_server->url(u"/page2"_s),
                                   m_server->url(u"/page3"_s)}));
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/quick.jpg"_s))), m_pictures.value(u"/quick.jpg"_s));
}

void TestCaptureChain::saveFailurePausesTheRunAndTellsTheUser()
{
    serveJpeg(u"/a.jpg"_s);
    serveJpeg(u"/b.jpg"_s);
    servePage("/page1", {u"/a.jpg"_s, u"/b.jpg"_s});
    servePage("/page2", {});
    queue({u"/page1"_s, u"/page2"_s});
    // The folder is not created, so opening a file in it fails. The slash at the end matters: the
    // window's folder text and the file name are joined as they are, which the expected path below
    // relies on too.
    const QString missing = m_folder->filePath(u"missing/"_s);
    m_form->Edit1->setText(missing);

    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);
    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QVERIFY2(box->text().contains(missing + fileNameOf(u"/a.jpg"_s)), qPrintable(box->text()));
    box->button(QMessageBox::Ok)->click();

    // Paused: the next page waits for the user (it may have been loaded
    // ahead, never scanned for the list), and b.jpg is left as it was.
    QTest::qWait(500);
    QCOMPARE(scans.count(), 1);
    QCOMPARE(m_form->lstbxlinks->item(1)->text(), url(u"/b.jpg"_s));
    QCOMPARE(m_form->Memo1->toPlainText(), url(u"/page2"_s));

    // The run resumes with page 2 and does not go back to page 1. That page has no images, so Done
    // follows as soon as it is scanned, and the total number of scans is two.
    m_form->Edit1->setText(m_folder->path() + u'/');
    box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(scans.count(), 2);
    QCOMPARE(scans.constLast().constFirst().toUrl(), m_server->url(u"/page2"_s));
}

void TestCaptureChain::overlongNameIsSavedShortened()
{
    // As image-resizing services give: a whole second address in the path.
    const QString longPath = u"/resize/"_s + QString(380, u'w') + u"/photo.jpg"_s;
    // Makes sure the case is a real one: the path alone adds 395 characters to the name, and the
    // scheme, host and port take it past 400, well above the 255 bytes that common file systems
    // allow.
    QVERIFY(fileNameOf(longPath).toUtf8().size() > 400);
    serveJpeg(u"/before.jpg"_s);
    serveJpeg(longPath);
    serveJpeg(u"/after.jpg"_s);
    servePage("/page1", {u"/before.jpg"_s, longPath, u"/after.jpg"_s});
    queue({u"/page1"_s});

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);

    // Row 1 is the long one, between two ordinary pictures. The shortened name is read from the
    // list because the test does not compute it; it checks only the length, the ending and that
    // the part before the first ~ is the beginning of the full name.
    const QString shortName = m_form->lstbxlinks->item(1)->text();
    QVERIFY2(shortName.toUtf8().size() <= 255, qPrintable(shortName));
    QVERIFY(fileNameOf(longPath).startsWith(shortName.section(u'~', 0, 0)));
    QVERIFY(shortName.endsWith(u".jpg"_s));
    QCOMPARE(fileBytes(m_folder->filePath(shortName)), m_pictures.value(longPath));
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/before.jpg"_s))), m_pictures.value(u"/before.jpg"_s));
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/after.jpg"_s))), m_pictures.value(u"/after.jpg"_s));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestCaptureChain::nextLineChangedDuringADownloadIsTakenAsItNowIs_data()
{
    QTest::addColumn<bool>("removed");   // the next line is removed, else edited
    QTest::newRow("next line edited") << false;
    QTest::newRow("next line removed") << true;
}

void TestCaptureChain::nextLineChangedDuringADownloadIsTakenAsItNowIs()
{
    QFETCH(bool, removed);
    serveJpeg(u"/slow.jpg"_s, 1500);
    serveJpeg(u"/b.jpg"_s);
    serveJpeg(u"/c.jpg"_s);
    servePage("/page1", {u"/slow.jpg"_s});
    servePage("/page2", {u"/b.jpg"_s});
    servePage("/page3", {u"/c.jpg"_s});
    // Page 3 is queued from the start only when the line is to be removed. In the other row it
    // takes page 2's place by editing, so both rows end with the same scans and files.
    queue(removed ? QStringList({u"/page1"_s, u"/page2"_s, u"/page3"_s}) : QStringList({u"/page1"_s, u"/page2"_s}));
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);

    m_form->btnFindLinks->click();
    // While the picture downloads, the next page is asked for ahead of time...
    QTRY_VERIFY_WITH_TIMEOUT(scans.count() == 1 && pagesRequested().contains("/page2"), RunTimeout);
    // Confirms that the picture is still under way. If it had been saved already, the run might
    // have taken the next line, and the edit would come too late to test anything.
    QVERIFY(!QFileInfo::exists(m_folder->filePath(fileNameOf(u"/slow.jpg"_s))));
    // ...and then the user changes that line.
    QTextCursor head(m_form->Memo1->document());
    // Page 1's line has left the box, so page 2's is the first block. In the removed row the
    // selection runs to the start of page 3's line and takes the line break with it. In the edited
    // row there is no next block, the move returns false, and the selection goes to the end of the
    // line instead.
    if (!head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        head.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    head.removeSelectedText();
    if (!removed)
        head.insertText(url(u"/page3"_s) + u'\n');

    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    const QList<QUrl> scanned = scannedPages(scans);
    QCOMPARE(scanned, QList<QUrl>({m_server->url(u"/page1"_s), m_server->url(u"/page3"_s)}));
    // Its pictures may have been fetched ahead, but nothing of them is kept.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({ fileNameOf(u"/c.jpg"_s), fileNameOf(u"/slow.jpg"_s) }));
    QCOMPARE(m_form->lstbxlinks->item(0)->text(), fileNameOf(u"/c.jpg"_s));
}

void TestCaptureChain::preparingAheadKeepsTheRunsOrder()
{
    QStringList pages;
    for (int page = 1; page <= 4; ++page) {
        QStringList pictures;
        for (int i = 1; i <= 3; ++i) {
            pictures.append(u"/p%1-%2.jpg"_s.arg(page).arg(i));
            // The first picture of each page answers last, so the order of arrival differs from
            // the order on the page. A run that moved on at the first finished picture would mix
            // up the log.
            serveJpeg(pictures.constLast(), i == 1 ? 200 : 0);
        }
        servePage("/page" + QByteArray::number(page), pictures);
        pages.append(u"/page%1"_s.arg(page));
    }
    queue(pages);
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);

    // Each page scanned once, in order.
    const QList<QUrl> scanned = scannedPages(scans);
    QList<QUrl> expected;
    for (const QString &page : pages)
        expected.append(m_server->url(page));
    QCOMPARE(scanned, expected);
    // Each page is asked for once, maybe while the ones before it are
    // scanned or download their pictures; a page's pictures come after it
    // and before the next page's.
    const QList<QByteArray> log = m_server->requestTargets();
    QCOMPARE(pagesRequested(), QList<QByteArray>({"/page1", "/page2", "/page3", "/page4"}));
    for (int i = 0; i < log.size(); ++i) {
        if (!log.at(i).endsWith(".jpg"))
            continue;
        // In /p2-1.jpg the character at index 2 is the page number, here 2. This works for single
        // digits only, so the test must stay below ten pages.
        const int page = log.at(i).mid(2, 1).toInt();
        // indexOf() gives -1 for a page that was not requested, which would also be less than i.
        // The comparison with pagesRequested() above rules that out and has to stay in front.
        QVERIFY2(log.indexOf("/page" + QByteArray::number(page)) < i, log.at(i).constData());
        for (int j = i + 1; j < log.size(); ++j) {
            if (log.at(j).endsWith(".jpg"))
                QVERIFY2(log.at(j).mid(2, 1).toInt() >= page, log.join(' ').constData());
        }
    }
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files).size(), 12);
}

void TestCaptureChain::nextPagesPicturesComeWhileThisPageFinishes()
{
    // Held instead of delayed, so page 1 stays unfinished for exactly as long as the test wants,
    // however slow the machine is.
    serveJpeg(u"/first.jpg"_s, 0, true);
    serveJpeg(u"/second.jpg"_s);
    servePage("/page1", {u"/first.jpg"_s});
    servePage("/page2", {u"/second.jpg"_s});
    queue({u"/page1"_s, u"/page2"_s});
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);

    m_form->btnFindLinks->click();
    // While page 1's picture is on its way, page 2's comes ahead of its turn...
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/second.jpg"), RunTimeout);
    // Leaves time for the second picture to arrive completely, not just to be asked for. Only then
    // do the checks show that a finished picture is held back until its page's turn.
    QTest::qWait(300);
    // ...but is neither saved nor shown before page 1 is done.
    QCOMPARE(scans.count(), 1);
    QCOMPARE(m_form->lstbxlinks->item(0)->text(), url(u"/first.jpg"_s));
    QVERIFY(!QFileInfo::exists(m_folder->filePath(fileNameOf(u"/second.jpg"_s))));

    m_server->release("/first.jpg");
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(scans.count(), 2);
    QCOMPARE(m_form->lstbxlinks->item(0)->text(), fileNameOf(u"/second.jpg"_s));
    for (const QString &path : {u"/first.jpg"_s, u"/second.jpg"_s})
        QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(path))), m_pictures.value(path));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // One request means that the copy fetched ahead was the one saved, and not downloaded again
    // when page 2 was taken.
    QCOMPARE(m_server->requestTargets().count("/second.jpg"), 1);
}

void TestCaptureChain::saveFailureDropsPicturesFetchedAhead()
{
    serveJpeg(u"/first.jpg"_s, 0, true);
    serveJpeg(u"/second.jpg"_s);
    servePage("/page1", {u"/first.jpg"_s});
    servePage("/page2", {u"/second.jpg"_s}, 1000);   // scanned after the folder is fixed
    queue({u"/page1"_s, u"/page2"_s});
    const QString missing = m_folder->filePath(u"missing/"_s);
    m_form->Edit1->setText(missing);

    m_form->btnFindLinks->click();
    // One held request shows that page 1's picture has started, and with it that the missing
    // folder has been read from Edit1. Changing the folder earlier would make the save succeed.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    // Page 1's picture started towards the missing folder; page 2's go to this one.
    m_form->Edit1->setText(m_folder->path() + u'/');
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/second.jpg"), RunTimeout);
    QTest::qWait(300);

    m_server->release("/first.jpg");
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QVERIFY2(box->text().contains(missing + fileNameOf(u"/first.jpg"_s)), qPrintable(box->text()));
    // Paused: what came ahead is dropped, with its temporary file.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    box->button(QMessageBox::Ok)->click();

    box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/second.jpg"_s))), m_pictures.value(u"/second.jpg"_s));
    // Fetched anew once the user goes on: nothing was kept across the pause.
    QCOMPARE(m_server->requestTargets().count("/second.jpg"), 2);
}

void TestCaptureChain::saveFailureAfterGoPausesTheRunUntilTheNextGo()
{
    serveJpeg(u"/a.jpg"_s, 0, true);
    serveJpeg(u"/b.jpg"_s);
    serveJpeg(u"/c.jpg"_s);
    servePage("/page1", {u"/a.jpg"_s});
    servePage("/page2", {u"/b.jpg"_s}, 1500);   // scanned after the save has failed
    servePage("/page3", {u"/c.jpg"_s});
    queue({u"/page1"_s, u"/page2"_s, u"/page3"_s});
    m_form->Edit1->setText(m_folder->filePath(u"missing/"_s));
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);

    m_form->btnFindLinks->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    // This click takes page 2 although page 1 is unfinished, so its line is gone from the box at
    // once and only page 3 is left. From here on page 2 is known to the run alone, and a pause
    // must not lose it.
    m_form->btnFindLinks->click();   // the user goes on while page 1's picture comes
    QCOMPARE(m_form->Memo1->toPlainText(), url(u"/page3"_s));
    m_server->release("/a.jpg");
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->icon(), QMessageBox::Critical);

    // Page 2's scan comes, but the run is paused: nothing of it starts, and
    // the list still shows the page whose picture could not be saved.
    QTRY_VERIFY_WITH_TIMEOUT(pagesRequested().contains("/page2"), RunTimeout);
    // Page 2 answers 1500 ms after its request, so 2500 ms is enough for its scan to arrive during
    // the pause.
    QTest::qWait(2500);
    QCOMPARE(openMessageBoxes(m_form).size(), 1);
    QVERIFY(!m_server->requestTargets().contains("/b.jpg"));
    // The entry bears the file name although nothing was saved; the renaming does not stand for
    // success. Had page 2 taken over the list, b.jpg would be here.
    QCOMPARE(m_form->lstbxlinks->item(0)->text(), fileNameOf(u"/a.jpg"_s));
    QCOMPARE(m_form->Memo1->toPlainText(), url(u"/page3"_s));

    // The next "Go!" goes on with page 2, which had left the box already.
    box->button(QMessageBox::Ok)->click();
    m_form->Edit1->setText(m_folder->path() + u'/');
    box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(scannedPages(scans), QList<QUrl>({m_server->url(u"/page1"_s), m_server->url(u"/page2"_s),
                                               m_server->url(u"/page3"_s)}));
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/b.jpg"_s))), m_pictures.value(u"/b.jpg"_s));
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/c.jpg"_s))), m_pictures.value(u"/c.jpg"_s));
}

void TestCaptureChain::picturesFetchedAheadGoToTheFolderNamedWhenTheirPageIsTaken()
{
    serveJpeg(u"/slow.jpg"_s, 0, true);
    const QStringList next{u"/n1.jpg"_s, u"/n2.jpg"_s, u"/n3.jpg"_s};
    for (const QString &path : next)
        serveJpeg(path);
    servePage("/page1", {u"/slow.jpg"_s});
    servePage("/page2", next);
    queue({u"/page1"_s, u"/page2"_s});
    const QString before = m_folder->path() + u'/';
    const QString after = m_folder->filePath(u"after/"_s);
    // The second folder has to exist, or saving there would fail and pause the run. It lies inside
    // the first one, which is why it shows up as an entry of that folder below.
    QVERIFY(QDir().mkpath(after));

    m_form->btnFindLinks->click();
    // Page 2's pictures come while page 1's last one is still on its way...
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/n3.jpg"), RunTimeout);
    QTest::qWait(300);
    // ...and the user names another folder before "Go!" takes page 2.
    m_form->Edit1->setText(after);
    m_server->release("/slow.jpg");
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);

    // Nothing of page 2 may be left in the first folder, neither a picture nor a temporary file,
    // even though the fetching began while that folder was set.
    QCOMPARE(folderEntries(before), QStringList({u"after"_s, fileNameOf(u"/slow.jpg"_s)}));
    QStringList expected;
    for (const QString &path : next) {
        expected.append(fileNameOf(path));
        QCOMPARE(fileBytes(after + fileNameOf(path)), m_pictures.value(path));
    }
    expected.sort();
    QCOMPARE(folderEntries(after), expected);
}

void TestCaptureChain::eachPictureShowsItsOutcome()
{
    serveJpeg(u"/saved.jpg"_s);
    m_server->route("/page.jpg", HttpServer::html("<html>an error page</html>"));
    const QString longPath = u"/"_s + QString(300, u'l') + u".jpg"_s;
    serveJpeg(longPath);
    servePage("/page1", {u"/saved.jpg"_s, u"/missing.jpg"_s, u"/page.jpg"_s, u"/icon.gif"_s, longPath});
    queue({u"/page1"_s});

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);

    const QListWidget *list = m_form->lstbxlinks;
    QCOMPARE(list->count(), 5);
    const auto tip = [list](int row) { return tooltipText(list->item(row)->toolTip()); };
    const auto mark = [list](int row) { return list->item(row)->icon(); };
    // The entry's text is the file name, whatever became of the picture.
    QCOMPARE(list->item(0)->text(), fileNameOf(u"/saved.jpg"_s));
    QCOMPARE(tip(0), u"Saved: %1 bytes."_s.arg(QLocale().toString(m_pictures.value(u"/saved.jpg"_s).size())));
    QCOMPARE(list->item(1)->text(), fileNameOf(u"/missing.jpg"_s));
    QCOMPARE(tip(1), u"Not saved: the server answered with status 404."_s);
    QCOMPARE(tip(2), u"Not saved: not a JPEG picture."_s);
    QVERIFY2(tip(4).startsWith(u"Saved: "_s) && tip(4).contains(u"shortened"_s), qPrintable(tip(4)));
    // One mark for saved, another for not saved; none for an entry never fetched.
    QVERIFY(!mark(0).isNull());
    QVERIFY(!mark(1).isNull());
    QCOMPARE(mark(4).cacheKey(), mark(0).cacheKey());
    QCOMPARE(mark(2).cacheKey(), mark(1).cacheKey());
    QVERIFY(mark(0).cacheKey() != mark(1).cacheKey());
    QCOMPARE(list->item(3)->text(), url(u"/icon.gif"_s));
    QVERIFY(mark(3).isNull());
    QCOMPARE(tip(3), QString());
}

void TestCaptureChain::javascriptLineDoesNotStallTheRun()
{
    serveJpeg(u"/a.jpg"_s);
    servePage("/page1", {u"/a.jpg"_s});
    // This line runs as script and loads no new document, so a run that waited for one would hang
    // here. The page after it shows that the run goes on.
    m_form->Memo1->setPlainText(u"javascript:void(0)\n"_s + url(u"/page1"_s));

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(pagesRequested(), QList<QByteArray>({"/page1"}));
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/a.jpg"_s))), m_pictures.value(u"/a.jpg"_s));
}

void TestCaptureChain::pageWhoseProcessCrashesFailsAndTheRunGoesOn()
{
    serveJpeg(u"/a.jpg"_s);
    servePage("/page1", {u"/a.jpg"_s});
    // The browser's own address for crashing its page process, and an
    // unattended run past it.
    m_form->Memo1->setPlainText(u"chrome://crash\n"_s + url(u"/page1"_s));

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/a.jpg"_s))), m_pictures.value(u"/a.jpg"_s));
    const QString failed = box->detailedText().section(u"Pages that failed to load:\n"_s, 1);
    QVERIFY2(failed.startsWith(u"chrome://crash: its page process crashed"_s), qPrintable(box->detailedText()));
}

void TestCaptureChain::pageListingMoreThanItsBoundSavesWhatItListedAndTheRunGoesOn()
{
    serveJpeg(u"/a.jpg"_s);
    serveJpeg(u"/b.jpg"_s);
    // Its first picture, then 600 inline ones of 1 MB each: more than one
    // script value may hold.
    m_server->route("/page1", HttpServer::html(R"(<img src="/a.jpg"><script>
var big = 'data:image/jpeg;base64,' + 'A'.repeat(1 << 20);
for (var i = 0; i < 600; ++i) {
    var e = document.createElement('img');
    e.src = big + i;
    document.body.appendChild(e);
}
</script>)"));
    servePage("/page2", {u"/b.jpg"_s});
    queue({u"/page1"_s, u"/page2"_s});

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    for (const QString &picture : {u"/a.jpg"_s, u"/b.jpg"_s})
        QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(picture))), m_pictures.value(picture));
    const QString failed = box->detailedText().section(u"Pages that failed to load:\n"_s, 1);
    QVERIFY2(failed.startsWith(url(u"/page1"_s) + u": its image addresses passed 32 MB: the last "_s),
             qPrintable(box->detailedText().left(2000)));
}

void TestCaptureChain::browserKilledDuringARunIsStartedAgain()
{
    serveJpeg(u"/a.jpg"_s);
    serveJpeg(u"/c.jpg"_s);
    servePage("/page1", {u"/a.jpg"_s});
    HttpServer::Response held = HttpServer::html("<img src=\"/b.jpg\">");
    held.held = true;
    m_server->route("/held", held);
    servePage("/page3", {u"/c.jpg"_s});
    queue({u"/page1"_s, u"/held"_s, u"/page3"_s});
    m_form->btnFindLinks->click();

    // Killed while it loads a page: that page fails with why, the browser
    // is started again for the next, and the run reaches its end.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    ::kill(pid_t(m_form->internetExplorer()->browserProcess()->processId()), SIGKILL);
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    for (const QString &picture : {u"/a.jpg"_s, u"/c.jpg"_s})
        QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(picture))), m_pictures.value(picture));
    const QString failed = box->detailedText().section(u"Pages that failed to load:\n"_s, 1);
    QVERIFY2(failed.startsWith(url(u"/held"_s) + u": the browser"_s), qPrintable(box->detailedText()));
    m_server->release("/held");
}

QStringList TestCaptureChain::failedPages(const QMessageBox *box)
{
    QStringList lines = box->detailedText().section(u"Pages that failed to load:\n"_s, 1).split(u'\n');
    const auto end = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) { return !line.contains(u": "_s); });
    lines.erase(end, lines.cend());
    return lines;
}

void TestCaptureChain::servePages(int count, int delayMs)
{
    for (int i = 1; i <= count; ++i) {
        serveJpeg(u"/p%1.jpg"_s.arg(i));
        servePage("/page" + QByteArray::number(i), {u"/p%1.jpg"_s.arg(i)}, delayMs);
    }
}

int TestCaptureChain::savedPictures(int count) const
{
    int saved = 0;
    for (int i = 1; i <= count; ++i) {
        const QString picture = u"/p%1.jpg"_s.arg(i);
        saved += fileBytes(m_folder->filePath(fileNameOf(picture))) == m_pictures.value(picture);
    }
    return saved;
}

void TestCaptureChain::crashingPagesLoseOnlyThemselves()
{
    // The page process of the run's one line crashes: its end is the run's.
    m_form->Memo1->setPlainText(u"chrome://crash"_s);
    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(failedPages(box), QStringList(u"chrome://crash: its page process crashed"_s));
    box->close();

    // Then among pages loaded ahead, and at the last line, scanned ahead.
    constexpr int Pages = 6;
    servePages(Pages, 200);
    QStringList lines{ u"chrome://crash"_s };
    for (int i = 1; i <= Pages; ++i)
        lines.append(url(u"/page%1"_s.arg(i)));
    lines.append(u"chrome://crash"_s);
    m_form->Memo1->setPlainText(lines.join(u'\n'));
    box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    // The hidden page that crashed takes the next pages in a fresh target:
    // none of them is taken for crashed.
    QCOMPARE(failedPages(box), QStringList({ u"chrome://crash: its page process crashed"_s,
                                             u"chrome://crash: its page process crashed"_s }));
    QCOMPARE(savedPictures(Pages), Pages);
}

void TestCaptureChain::browserEndedLosesAtMostThePageUnderWay_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterMs");   // from the browser's start, or else
    QTest::addColumn<int>("atPage");    // once this line's page has been asked for
    QTest::addColumn<QString>("reason");
    QTest::newRow("killed soon after its start, two slow lines") << 2 << 1500 << SIGKILL << 500 << 0 << u"the browser"_s;
    QTest::newRow("killed mid-run, ten lines") << 10 << 300 << SIGKILL << 0 << 5 << u"the browser"_s;
    QTest::newRow("stopped mid-run, six lines") << 6 << 300 << SIGSTOP << 0 << 2 << u"the browser stopped answering"_s;
}

void TestCaptureChain::browserEndedLosesAtMostThePageUnderWay()
{
    QFETCH(int, pages);
    QFETCH(int, delayMs);
    QFETCH(int, signal);
    QFETCH(int, afterMs);
    QFETCH(int, atPage);
    QFETCH(QString, reason);
    servePages(pages, delayMs);
    QStringList lines;
    for (int i = 1; i <= pages; ++i)
        lines.append(u"/page%1"_s.arg(i));
    queue(lines);
    m_form->btnFindLinks->click();
    QVERIFY(m_form->internetExplorer()->browserProcess());
    const qint64 pid = m_form->internetExplorer()->browserProcess()->processId();
    if (atPage > 0)
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestTargets().contains("/page" + QByteArray::number(atPage)), RunTimeout);
    else
        QTest::qWait(afterMs);
    QVERIFY(openMessageBoxes(m_form).isEmpty());
    ::kill(pid_t(pid), signal);

    // Every other line is loaded in a new browser; a stopped one is ended.
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    const QStringList failed = failedPages(box);
    QVERIFY2(failed.size() <= 1, qPrintable(box->detailedText()));
    QCOMPARE(savedPictures(pages), pages - int(failed.size()));
    for (const QString &line : failed)
        QVERIFY2(line.contains(u": "_s + reason), qPrintable(box->detailedText()));
    QVERIFY(m_form->internetExplorer()->browserProcess()->processId() != pid);
    QCOMPARE(stillRunning({ pid }), QList<qint64>());
}

void TestCaptureChain::windowClosedDuringARunLeavesNoBrowserBehind()
{
    HttpServer::Response held = HttpServer::html("<img src=\"/b.jpg\">");
    held.held = true;
    m_server->route("/held", held);
    queue({u"/held"_s});
    m_form->btnFindLinks->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);
    const QList<qint64> processes = descendantProcesses(u"chromium-headless-shell"_s);
    QVERIFY(!processes.isEmpty());
    const QString profile = m_form->internetExplorer()->browserProcess()->profileFolder();
    QVERIFY(QFileInfo(profile).isDir());

    closeWindow();
    // Nothing of the browser outlives the window: no process, no profile.
    QCOMPARE(stillRunning(processes, u"chromium-headless-shell"_s), QList<qint64>());
    QVERIFY(!QFileInfo::exists(profile));
    m_server->release("/held");
}

void TestCaptureChain::lastPageRunsNoMoreAfterDone()
{
    // A page that keeps two workers spinning and asks for something every 50 ms.
    m_server->route("/busy", HttpServer::html(R"(<img src="/a.jpg"><script>
setInterval(function () { fetch('/tick'); }, 50);
for (var i = 0; i < 2; ++i) new Worker(URL.createObjectURL(new Blob(['for (;;) {}'])));
</script>)"));
    m_server->route("/tick", HttpServer::content("text/plain", "tick"));
    serveJpeg(u"/a.jpg"_s);
    queue({u"/busy"_s});

    QMessageBox *box = goToMessage(RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    box->close();
    QTRY_VERIFY_WITH_TIMEOUT(descendantProcessCount(u"--type=renderer"_s, 2) <= 1, RunTimeout);
    // What was on its way when the page closed has come by then.
    QTest::qWait(300);
    const qsizetype ticks = m_server->requestTargets().count("/tick");
    QTest::qWait(1000);
    QCOMPARE(m_server->requestTargets().count("/tick"), ticks);
}

void TestCaptureChain::picturesRevealedWhenSeenAreSaved()
{
    // Two pictures far below the first screen, put into src by an observer.
    serveJpeg(u"/top.jpg"_s);
    serveJpeg(u"/low1.jpg"_s);
    serveJpeg(u"/low2.JPEG"_s);
    // Each gap is 4000 pixels high, so the lower pictures do not come into view unless the page is
    // scrolled down to them. The observer changes a picture's src only then.
    const QByteArray gap = "<div style=\"height:4000px\"></div>";
    m_server->route("/page1", HttpServer::html(R"(<!doctype html><html><body><img src="/top.jpg">)" + gap
                                               + R"(<img src="/blank.gif" data-src="/low1.jpg">)" + gap
                                               + R"(<img src="" data-src="/low2.JPEG">)" + gap + R"(<script>
var seen = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) {
        if (e.isIntersecting) { seen.unobserve(e.target); e.target.src = e.target.getAttribute('data-src'); }
    });
});
document.querySelectorAll('img[data-src]').forEach(function (img) { seen.observe(img); });
</script></body></html>)"));
    queue({u"/page1"_s});

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);

    QStringList expected;
    for (auto it = m_pictures.cbegin(); it != m_pictures.cend(); ++it) {
        expected.append(fileNameOf(it.key()));
        QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(it.key()))), m_pictures.value(it.key()));
    }
    expected.sort();
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    // Three entries, all with their real addresses: the scan must read src after the observer has
    // replaced it. A scan that came too early would have found blank.gif in the second place.
    QCOMPARE(m_form->lstbxlinks->count(), 3);
    QVERIFY(!m_server->requestTargets().contains("/blank.gif"));
}

void TestCaptureChain::pictureGuardedAgainstHotlinksIsSavedWithThePageAsReferer()
{
    const QByteArray jpeg = makeJpeg(20, 20, 5);
    const QByteArray referer = "Referer: " + m_server->url(u"/page1"_s).toEncoded() + "\r\n";
    // The User-Agent the pages were asked with, once the browser has told it.
    m_server->route("/guarded.jpg", [this, jpeg, referer](const QByteArray &head) {
        const QByteArray userAgent = "User-Agent: " + m_form->internetExplorer()->userAgent() + "\r\n";
        if (head.contains(referer) && head.contains(userAgent) && !userAgent.contains("Headless"))
            return jpegResponse(jpeg);
        HttpServer::Response refused = HttpServer::html("<p>no hotlinking</p>");
        refused.status = 403;
        refused.reason = "Forbidden";
        return refused;
    });
    servePage("/page1", {u"/guarded.jpg"_s});
    servePage("/page2", {u"/guarded.jpg"_s});
    queue({u"/page1"_s, u"/page2"_s});

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(fileBytes(m_folder->filePath(fileNameOf(u"/guarded.jpg"_s))), jpeg);
    // Page 2's copy was asked for with page 2, fetched ahead or not: refused again.
    QVERIFY2(tooltipText(m_form->lstbxlinks->item(0)->toolTip()).contains(u"also as a browser would ask"_s),
             qPrintable(m_form->lstbxlinks->item(0)->toolTip()));
}

void TestCaptureChain::lineThatLoadsNoDocumentIsAPageWithoutImages_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("disposition");
    QTest::newRow("no content") << 204 << QByteArray();
    QTest::newRow("download") << 200 << QByteArray("attachment; filename=page.html");
}

void TestCaptureChain::lineThatLoadsNoDocumentIsAPageWithoutImages()
{
    QFETCH(int, status);
    QFETCH(QByteArray, disposition);
    serveJpeg(u"/a.jpg"_s);
    serveJpeg(u"/b.jpg"_s);
    servePage("/page1", {u"/a.jpg"_s});
    servePage("/page2", {u"/b.jpg"_s});
    // The body names a picture on purpose. Neither answer is shown as a document, so that picture
    // must not be found; the request counts at the end would give it away.
    HttpServer::Response none = HttpServer::html("<img src=\"/a.jpg\">");
    none.status = status;
    if (!disposition.isEmpty())
        none.headers.append({"Content-Disposition", disposition});
    m_server->route("/page3", none);
    // The odd line comes last, after two ordinary pages, so it is loaded while another document is
    // still in the engine. A scan that read that older document would list b.jpg again.
    queue({u"/page1"_s, u"/page2"_s, u"/page3"_s});
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);

    QMessageBox *box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    // Page 3 still reports DocumentComplete under its own address. The run relies on this to go on
    // after a line that loads nothing.
    QCOMPARE(scannedPages(scans), QList<QUrl>({m_server->url(u"/page1"_s), m_server->url(u"/page2"_s),
                                               m_server->url(u"/page3"_s)}));
    // The list was emptied for page 3, not left with page 2's entry. The counts of one then show
    // that neither picture was fetched a second time.
    QCOMPARE(m_form->lstbxlinks->count(), 0);
    QCOMPARE(m_server->requestTargets().count("/a.jpg"), 1);
    QCOMPARE(m_server->requestTargets().count("/b.jpg"), 1);
}

// Supplies the program's entry point for this test class. The .moc file is included after it
// because the class with Q_OBJECT is declared in this source file, and the generated code needs
// its full definition.
TESSAVO_GUI_TEST_MAIN(TestCaptureChain)
#include "tst_capturechain.moc"
