// Bad input in the window: huge or garbled address boxes, odd folder texts,
// huge pages. Each ends in a clear outcome (saved, skipped or a message),
// never a crash or a hang.

#include "faulttesting.h"
#include "guitestmain.h"
#include "picturename.h"
#include "picturepath.h"
#include "tinternetexplorer.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextBlock>

using namespace Qt::StringLiterals;

namespace {

QtMessageHandler forwardTo = nullptr;

// Laying out every script at once makes the font engine warn once per font
// and script; that says nothing about the run.
void withoutFontWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(u"OpenType support missing"_s))
        forwardTo(type, context, message);
}

} // namespace

class TestBadInput : public WindowRunTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hundredThousandLinesGiveOneAtATime();
    void binaryJunkLinesAreRunThrough();
    void hundredThousandCharacterLineIsOneAddress();
    void oddFolderTexts_data();
    void oddFolderTexts();
    void hundredThousandImagesAreListed();
    void hundredThousandCharacterImageAddressIsSavedShortened();

private:
    // Presses "Go!" and returns the message the run ends in, closed.
    QString runToMessage(int timeout = RunTimeout, QMessageBox::Icon *icon = nullptr);
    QString nameFor(const QString &path) const { return pictureFileName(m_server->url(path).toString()); }

    QByteArray m_jpeg;
};

void TestBadInput::initTestCase()
{
    // Junk lines may read as host names: every host but the loopback one
    // goes to a closed proxy port and fails at once, never reaching a
    // resolver, for the pages and the pictures alike. Read when the browser
    // starts, at the first "Go!".
    qputenv("all_proxy", "127.0.0.1:9");
    m_jpeg = makeNoiseJpeg();
}

void TestBadInput::init()
{
    QVERIFY(startRun());
}

void TestBadInput::cleanup()
{
    endRun();
}

QString TestBadInput::runToMessage(int timeout, QMessageBox::Icon *icon)
{
    m_form->btnFindLinks->click();
    QMessageBox *box = waitForMessage(m_form, timeout);
    if (!box)
        return u"(no message)"_s;
    if (icon)
        *icon = box->icon();
    const QString text = box->text();
    box->button(QMessageBox::Ok)->click();
    return text;
}

void TestBadInput::hundredThousandLinesGiveOneAtATime()
{
    constexpr int Lines = 100000;
    QStringList lines;
    lines.reserve(Lines);
    for (int i = 0; i < Lines; ++i)
        lines.append(m_server->url(u"/p%1"_s.arg(i)).toString());
    for (int i = 0; i < 3; ++i)
        m_server->route("/p" + QByteArray::number(i), HttpServer::html(R"(<img src="x.gif">)"));
    m_form->Memo1->setPlainText(lines.join(u'\n'));
    QCOMPARE(m_form->queueLineCount(), Lines);

    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);
    m_form->btnFindLinks->click();
    QCOMPARE(m_form->queueLineCount(), Lines - 1);
    QCOMPARE(m_form->Memo1->document()->firstBlock().text(), lines.at(1));

    // A few pages run, one line each, in order (pages loaded ahead side by
    // side may reach the server in either order).
    QTRY_VERIFY_WITH_TIMEOUT(m_form->queueLineCount() <= Lines - 4 && scans.count() >= 3, RunTimeout);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(scans.at(i).constFirst().toUrl(), m_server->url(u"/p%1"_s.arg(i)));
        QCOMPARE(m_server->requestTargets().count("/p" + QByteArray::number(i)), 1);
    }
    QCOMPARE(m_form->Memo1->document()->firstBlock().text(), lines.at(Lines - m_form->queueLineCount()));
    QVERIFY(openMessageBoxes(m_form).isEmpty());
}

void TestBadInput::binaryJunkLinesAreRunThrough()
{
    // Every UTF-16 code unit, NUL, controls and lone surrogates included.
    QRandomGenerator random(20240601);
    QString junk;
    for (int line = 0; line < 8; ++line) {
        for (int i = 0; i < 300; ++i)
            junk.append(QChar(char16_t(random.bounded(0x10000))));
        junk.append(u'\n');
    }
    const char16_t specials[] = {0, 1, 0x7f, 0xfffe, 0xd800, u'\n'};
    junk.append(QStringView(specials, std::size(specials)));
    m_server->route("/last", HttpServer::html(R"(<img src="last.jpg">)"));
    m_server->route("/last.jpg", jpegResponse(m_jpeg));
    forwardTo = qInstallMessageHandler(withoutFontWarnings);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(forwardTo); });
    m_form->Memo1->setPlainText(junk + m_server->url(u"/last"_s).toString());

    QCOMPARE(runToMessage(), u"Done!"_s);
    QCOMPARE(m_form->queueLineCount(), 0);
    QCOMPARE(fileBytes(m_folder->filePath(nameFor(u"/last.jpg"_s))), m_jpeg);
}

void TestBadInput::hundredThousandCharacterLineIsOneAddress()
{
    const QByteArray target = "/long?" + QByteArray(100000, 'q');
    m_server->route(target, HttpServer::html(R"(<img src="a.jpg">)"));
    m_server->route("/a.jpg", jpegResponse(m_jpeg));
    m_form->Memo1->setPlainText(m_server->url(QString::fromLatin1(target)).toString() + u'\n');
    QCOMPARE(m_form->queueLineCount(), 1);

    QCOMPARE(runToMessage(), u"Done!"_s);
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({target, "/a.jpg"}));
    QCOMPARE(fileBytes(m_folder->filePath(nameFor(u"/a.jpg"_s))), m_jpeg);
}

void TestBadInput::oddFolderTexts_data()
{
    QTest::addColumn<QString>("folderText");   // after the temporary folder's path
    QTest::addColumn<QString>("savedIn");      // the folder the picture must land in, the same way
    QTest::newRow("spaces") << u"/with  two spaces /"_s << u"/with  two spaces "_s;
    QTest::newRow("quotes") << u"/say \"cheese\" 'now'/"_s << u"/say \"cheese\" 'now'"_s;
    QTest::newRow("dot dot") << u"/sub/../"_s << QString();
    QTest::newRow("doubled trailing separator") << u"/sub//"_s << u"/sub"_s;
}

void TestBadInput::oddFolderTexts()
{
    QFETCH(QString, folderText);
    QFETCH(QString, savedIn);
    QVERIFY(QDir().mkpath(m_folder->path() + u"/sub"_s));
    QVERIFY(QDir().mkpath(m_folder->path() + savedIn));
    m_server->route("/1", HttpServer::html(R"(<img src="a.jpg">)"));
    m_server->route("/a.jpg", jpegResponse(m_jpeg));
    m_form->Edit1->setText(m_folder->path() + folderText);
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString());

    QCOMPARE(runToMessage(), u"Done!"_s);
    const QString name = nameFor(u"/a.jpg"_s);
    QCOMPARE(fileBytes(m_folder->path() + savedIn + u'/' + name), m_jpeg);
    QVERIFY(folderEntries(m_folder->path() + savedIn).contains(name));
}

void TestBadInput::hundredThousandImagesAreListed()
{
    constexpr int Images = 100000;
    QByteArray markup;
    markup.reserve(Images * 24);
    for (int i = 0; i < Images; ++i)
        markup += "<img src=\"i" + QByteArray::number(i) + ".gif\">";
    markup += R"(<img src="last.jpg">)";
    m_server->route("/1", HttpServer::html(markup));
    m_server->route("/last.jpg", jpegResponse(m_jpeg));
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString());

    // The browser alone takes some seconds over such a page, more on a
    // busy machine or in the sanitizer build: the bound only tells that from
    // a hang, and the page's turn is given as long.
    m_form->internetExplorer()->setTurnLimit(5 * RunTimeout);
    QCOMPARE(runToMessage(5 * RunTimeout), u"Done!"_s);
    QCOMPARE(m_form->lstbxlinks->count(), Images + 1);
    QCOMPARE(m_form->lstbxlinks->item(Images - 1)->text(), m_server->url(u"/i%1.gif"_s.arg(Images - 1)).toString());
    QCOMPARE(m_form->lstbxlinks->item(Images)->text(), nameFor(u"/last.jpg"_s));
    QCOMPARE(fileBytes(m_folder->filePath(nameFor(u"/last.jpg"_s))), m_jpeg);
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({"/1", "/last.jpg"}));
}

void TestBadInput::hundredThousandCharacterImageAddressIsSavedShortened()
{
    // No file system takes a name that long: it is saved under a short one.
    const QByteArray picture = "/pic?" + QByteArray(100000, 'q') + ".jpg";
    m_server->route("/1", HttpServer::html("<img src=\"" + picture.mid(1) + "\">"));
    m_server->route(picture, jpegResponse(m_jpeg));
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString());

    QCOMPARE(runToMessage(RunTimeout), u"Done!"_s);
    const qsizetype limit = fileNameLimit(m_folder->path());
    const QString name = fittedFileName(nameFor(QString::fromLatin1(picture)), limit);
    QVERIFY(name.toUtf8().size() <= limit);
    QVERIFY(name.endsWith(u".jpg"_s));
    QCOMPARE(m_form->lstbxlinks->item(0)->text(), name);
    QCOMPARE(folderEntries(m_folder->path()), QStringList(name));
    QCOMPARE(fileBytes(m_folder->filePath(name)), m_jpeg);
}

TESSAVO_GUI_TEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
