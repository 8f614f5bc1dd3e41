// Saves that fail: the run pauses on that page, the user is told which file,
// an earlier file of that name is untouched and no temporary file is left.
// "Go!" then goes on with the next page.

#include "faulttesting.h"
#include "filesizelimit.h"
#include "guitestmain.h"
#include "picturename.h"
#include "showntext.h"
#include "tinternetexplorer.h"

#include <QSignalSpy>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

const QString DeepFolder = QStringLiteral("<deep>");

} // namespace

class TestSaveFaults : public WindowRunTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void failedSavePausesTheRunAndTellsTheUser_data();
    void failedSavePausesTheRunAndTellsTheUser();

private:
};

void TestSaveFaults::init()
{
    QVERIFY(startRun());
}

void TestSaveFaults::cleanup()
{
    endRun();
}

void TestSaveFaults::failedSavePausesTheRunAndTellsTheUser_data()
{
    QTest::addColumn<QString>("subfolder");      // under the temporary folder, "" for itself
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<int>("fileSizeLimit");      // bytes; 0 for none
    QTest::addColumn<bool>("earlierFile");       // one of the same name is already there
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing folder") << u"missing/"_s << QByteArray("/a.jpg") << 0 << false
                                    << u"No such file or directory"_s;
    // A name too long for one file is shortened, but no name fits a path
    // longer than the system takes: DeepFolder is made as deep as that.
    QTest::newRow("whole path too long") << DeepFolder << QByteArray("/a.jpg") << 0 << false
                                         << u"File name too long"_s;
    // Typed without a trailing "/": every name starts with it, and no
    // shortened name fits after it.
    QTest::newRow("folder text that leaves no room for a name") << QString(300, u'a') << QByteArray("/a.jpg") << 0
                                                                << false << u"File name too long"_s;
    QTest::newRow("disk full") << QString() << QByteArray("/a.jpg") << 1024 << true
                               << u"File too large"_s;
}

void TestSaveFaults::failedSavePausesTheRunAndTellsTheUser()
{
    QFETCH(QString, subfolder);
    QFETCH(QByteArray, picture);
    QFETCH(int, fileSizeLimit);
    QFETCH(bool, earlierFile);
    QFETCH(QString, reason);

    const QByteArray jpeg = makeNoiseJpeg();
    QVERIFY(jpeg.size() > fileSizeLimit);
    m_server->route("/1", HttpServer::html("<img src=\"" + picture.mid(1) + "\">"));
    m_server->route("/2", HttpServer::html(R"(<img src="next.jpg">)"));
    m_server->route(picture, jpegResponse(jpeg));
    m_server->route("/next.jpg", jpegResponse(jpeg));

    QString folder = m_folder->path() + u'/' + subfolder;
    if (subfolder == DeepFolder) {
        // Just short enough to be made, too long for any file in it.
        folder = m_folder->path() + u'/';
        while (folder.size() < PATH_MAX - 20)
            folder += QString(qMin<qsizetype>(200, PATH_MAX - 20 - folder.size()), u'd') + u'/';
        QVERIFY(QDir().mkpath(folder));
    }
    const QString name = pictureFileName(m_server->url(QString::fromLatin1(picture)).toString());
    const QString path = folder + name;
    if (earlierFile)
        QVERIFY(writeFile(path, "the picture from before"));
    const QStringList before = folderEntries(m_folder->path());

    // Only while the picture is on its way: the program needs its own files.
    FileSizeLimit limit;
    if (fileSizeLimit > 0) {
        connect(m_server, &HttpServer::requestReceived, this, [&](const QByteArray &target) {
            if (target == picture)
                limit.set(rlim_t(fileSizeLimit));
        });
    }

    m_form->Edit1->setText(folder);
    const QString next = m_server->url(u"/2"_s).toString();
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString() + u'\n' + next);
    m_form->btnFindLinks->click();
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    limit.lift();
    QVERIFY(box);
    QCOMPARE(box->parent(), m_form);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // As the window shows a message: a path too long for the system is shortened like any long line.
    QCOMPARE(box->text(), shownText(u"The picture could not be saved as %1: %2\nPress \"Go!\" to go on with the next page."_s
                                            .arg(path, reason)));

    // Paused: the next page may have been loaded ahead, and its picture may
    // have come ahead before the save failed, but now it waits for the user;
    // nothing of it is asked for during the pause.
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);
    const qsizetype askedAhead = m_server->requestTargets().count("/next.jpg");
    QTest::qWait(1000);
    QCOMPARE(scans.count(), 0);
    QCOMPARE(m_server->requestTargets().count("/next.jpg"), askedAhead);
    QCOMPARE(m_server->requestTargets().count(picture), 1);
    QCOMPARE(m_form->Memo1->toPlainText(), next);
    QCOMPARE(folderEntries(m_folder->path()), before);
    if (earlierFile)
        QCOMPARE(fileBytes(path), QByteArray("the picture from before"));

    // The user points the box at a folder that works and goes on.
    box->button(QMessageBox::Ok)->click();
    m_form->Edit1->setText(m_folder->path() + u'/');
    box = goToMessage();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    const QString saved = pictureFileName(m_server->url(u"/next.jpg"_s).toString());
    QCOMPARE(fileBytes(m_folder->filePath(saved)), jpeg);
    QStringList after = before;
    after.append(saved);
    after.sort();
    QCOMPARE(folderEntries(m_folder->path()), after);
}

TESSAVO_GUI_TEST_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
