// The list after a run: a saved entry's tooltip shows its picture once made
// off the GUI thread, an entry opens with the desktop's viewer or in its
// folder (or says what to install when nothing can), every copy action puts
// what it says on the clipboard, a screen reader hears each outcome, and
// "Done!" tells the whole run.

#include "entryactions.h"
#include "entryroles.h"
#include "guitestmain.h"
#include "jpegfixture.h"
#include "picturetooltips.h"
#include "runtesting.h"
#include "showntext.h"
#include "windowruntest.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int RunTimeout = 60000;

// A stand-in xdg-open, first on the PATH: it notes what it is asked to open,
// says a line and ends with the status it is given.
class StandInOpener
{
public:
    StandInOpener()
        : m_path(qgetenv("PATH"))
    {
        setStatus(0);
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_path);
    }
    ~StandInOpener() { qputenv("PATH", m_path); }

    void setStatus(int status)
    {
        QFile script(m_folder.filePath(u"xdg-open"_s));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(log()) + "'\n");
        if (status != 0)
            script.write("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit " + QByteArray::number(status)
                         + "\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // What it was asked to open, in turn.
    QStringList opened() const
    {
        QFile file(log());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

private:
    QString log() const { return m_folder.filePath(u"opened"_s); }

    QTemporaryDir m_folder;
    QByteArray m_path;
};

// The picture in a tooltip's rich text, if it holds one.
QImage tooltipPicture(const QString &tooltip)
{
    static const QRegularExpression image(u"<img src=\"data:image/png;base64,([^\"]+)\""_s);
    const QRegularExpressionMatch match = image.match(tooltip);
    return match.hasMatch() ? QImage::fromData(QByteArray::fromBase64(match.captured(1).toLatin1()), "PNG")
                            : QImage();
}

// What the tooltip up now shows, as a screen reader reads its label: rich
// text as it is laid out, markup gone; empty when none is up.
QString tooltipAsShown()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    }
    return QString();
}

} // namespace

class TestEntryList : public WindowRunTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void savedEntryShowsItsPictureInItsTooltip();
    void pictureStaysOutOfAnotherEntrysTooltip();
    void pictureThatCostsTooMuchLeavesTheText();
    void tooltipShowsWhatAPageWroteAsPlainText();
    void longAddressIsShownShortenedAndCopiedWhole();
    void entryOpensWithTheDesktopsViewer_data();
    void entryOpensWithTheDesktopsViewer();
    void showInFolderOpensTheFolderWithoutAFileManager();
    void withNoOpenerTheUserIsToldWhatToInstall_data();
    void withNoOpenerTheUserIsToldWhatToInstall();
    void openerThatFailsIsHeard_data();
    void openerThatFailsIsHeard();
    void copyActionsPutWhatTheySayOnTheClipboard();
    void entryNamesItsFileWhateverTheFolderBox_data();
    void entryNamesItsFileWhateverTheFolderBox();
    void menuOffersWhatFitsTheEntry();
    void screenReaderHearsEachEntrysOutcome();
    void doneTellsTheWholeRun();
    void pageWritesNoLineIntoDone();

private:
    // A run over one page: a saved picture, one not found, an image that is
    // no JPEG; false when it did not end in "Done!".
    bool runOnePage(const QByteArray &picture = makeJpeg(640, 480, 3));
    QString pictureAddress(const char *path) const { return m_server->url(QString::fromLatin1(path)).toString(); }
    QListWidgetItem *entry(int row) const { return m_form->lstbxlinks->item(row); }
    QString tooltipOf(int row);

    StandInOpener *m_opener = nullptr;
    QByteArray m_picture;
    QString m_tooltipWhenMade;   // the tooltip as the last picture was made
};

void TestEntryList::init()
{
    QVERIFY(startRun());
    // As the picture comes: offscreen, a tooltip may be hidden again before a wait ends.
    connect(m_form->pictureTooltips(), &PictureTooltips::pictureMade, this,
            [this] { m_tooltipWhenMade = QToolTip::text(); });
    m_opener = new StandInOpener;
}

void TestEntryList::cleanup()
{
    delete m_opener;
    endRun();
}

bool TestEntryList::runOnePage(const QByteArray &picture)
{
    m_picture = picture;
    m_server->route("/page", HttpServer::html(R"(<img src="big.jpg"><img src="missing.jpg"><img src="icon.png">)"));
    m_server->route("/big.jpg", jpegResponse(m_picture));
    m_form->Memo1->setPlainText(m_server->url(u"/page"_s).toString());
    QMessageBox *box = goToMessage(RunTimeout);
    if (!box || box->text() != u"Done!"_s)
        return false;
    box->button(QMessageBox::Ok)->click();
    // The window active again: a tooltip hides when another window's activation comes.
    if (!QTest::qWaitForWindowActive(m_form))
        return false;
    return m_form->lstbxlinks->count() == 3;
}

QString TestEntryList::tooltipOf(int row)
{
    QListWidget *list = m_form->lstbxlinks;
    const QPoint at = list->visualItemRect(entry(row)).center();
    // The pointer rests on the entry.
    QCursor::setPos(list->viewport()->mapToGlobal(at));
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QToolTip::hideText();
    if (!QCoreApplication::sendEvent(list->viewport(), &help))
        return entry(row)->toolTip();   // the default, shown by the list itself
    return QToolTip::text();
}

void TestEntryList::savedEntryShowsItsPictureInItsTooltip()
{
    QVERIFY(runOnePage());
    // At once the text; the picture, made on a thread of its own, comes
    // into the tooltip while the pointer is still on the entry.
    QSignalSpy made(m_form->pictureTooltips(), &PictureTooltips::pictureMade);
    QCOMPARE(tooltipOf(0), entry(0)->toolTip());
    QVERIFY(made.wait());
    QCOMPARE(made.constFirst().constFirst().value<QListWidgetItem *>(), entry(0));
    QCOMPARE(tooltipPicture(m_tooltipWhenMade).size(), QSize(PictureTooltips::Side, PictureTooltips::Side * 3 / 4));
    QVERIFY2(m_tooltipWhenMade.contains(u"Saved: "_s), qPrintable(m_tooltipWhenMade.right(200)));
    // Kept: at once the next time.
    QVERIFY(!tooltipPicture(tooltipOf(0)).isNull());
    // An entry not saved has its text alone.
    QCOMPARE(tooltipText(tooltipOf(1)), u"Not saved: the server answered with status 404."_s);

    // Its file changed or gone since: the text alone.
    QVERIFY(writeFile(entry(0)->data(EntryRole::Path).toString(), makeJpeg(16, 16)));
    QVERIFY(tooltipPicture(tooltipOf(0)).isNull());
    QVERIFY(QFile::remove(entry(0)->data(EntryRole::Path).toString()));
    const QString gone = tooltipOf(0);
    QVERIFY(tooltipPicture(gone).isNull());
    QVERIFY2(tooltipText(gone).startsWith(u"Saved: "_s), qPrintable(gone));
    QCOMPARE(made.size(), 1);
}

void TestEntryList::pictureStaysOutOfAnotherEntrysTooltip()
{
    QVERIFY(runOnePage());
    QSignalSpy made(m_form->pictureTooltips(), &PictureTooltips::pictureMade);
    QCOMPARE(tooltipOf(0), entry(0)->toolTip());
    // The pointer is on the next entry before the picture is made: the
    // picture is kept, and not shown.
    QCOMPARE(tooltipOf(1), entry(1)->toolTip());
    QVERIFY(made.wait());
    QVERIFY2(tooltipPicture(m_tooltipWhenMade).isNull(), qPrintable(m_tooltipWhenMade.right(100)));
    QVERIFY(!tooltipPicture(tooltipOf(0)).isNull());
}

void TestEntryList::pictureThatCostsTooMuchLeavesTheText()
{
    // A valid progressive picture of more scans than a thumbnail may take.
    QVERIFY(runOnePage(makeProgressiveJpeg(QImage::fromData(makeJpeg(640, 480, 3)), 190)));
    QSignalSpy made(m_form->pictureTooltips(), &PictureTooltips::pictureMade);
    QCOMPARE(tooltipOf(0), entry(0)->toolTip());
    QVERIFY(made.wait());
    QVERIFY(tooltipPicture(m_tooltipWhenMade).isNull());
    // Known to give none: the text alone at once, as for an entry not saved,
    // and not made again.
    QVERIFY2(tooltipText(entry(0)->toolTip()).startsWith(u"Saved: "_s), qPrintable(entry(0)->toolTip()));
    QCOMPARE(tooltipOf(0), entry(0)->toolTip());
    QVERIFY(!made.wait(500));
}

void TestEntryList::tooltipShowsWhatAPageWroteAsPlainText()
{
    // An image address that its failure's reason quotes, markup and all.
    const QString forged = u"data:text/html,<h1>Saved: 41,235 bytes.</h1>x.jpg"_s;
    m_server->route("/page", HttpServer::html("<img src=\"" + forged.toUtf8() + "\">"));
    m_form->Memo1->setPlainText(m_server->url(u"/page"_s).toString());
    QMessageBox *box = goToMessage(RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    box->button(QMessageBox::Ok)->click();
    // Offscreen, a box that became active gives no window the activation back.
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    QCOMPARE(m_form->lstbxlinks->count(), 1);

    const QString reason = u"Not saved: the download failed (Invalid address: "_s + forged + u")."_s;
    tooltipOf(0);
    QCOMPARE(tooltipAsShown(), reason);
    QCOMPARE(entry(0)->data(Qt::AccessibleDescriptionRole).toString(), reason);
}

void TestEntryList::longAddressIsShownShortenedAndCopiedWhole()
{
    // Answered 404, and one that is never fetched: its entry keeps its address.
    const QString path = u"/p?"_s + QString(300000, u'q');
    m_server->route("/page", HttpServer::html("<img src=\"" + path.toUtf8() + ".jpg\"><img src=\"" + path.toUtf8()
                                              + ".gif\">"));
    const QString page = m_server->url(u"/page"_s).toString();
    m_form->Memo1->setPlainText(page);
    QMessageBox *box = goToMessage(RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    const QString lost = pictureAddress(qPrintable(path + u".jpg"_s));
    const QString lostLine = shownAddress(lost) + u" (on "_s + page + u"): the server answered with status 404"_s;
    QCOMPARE(box->detailedText().split(u'\n').constLast(), lostLine);
    QVERIFY(lostLine.size() < 2 * ShownText::MostCharacters);
    box->button(QMessageBox::Ok)->click();

    const QString never = pictureAddress(qPrintable(path + u".gif"_s));
    QCOMPARE(entry(1)->text(), shownAddress(never));
    QVERIFY(entry(1)->text().size() <= ShownText::MostCharacters);
    QVERIFY2(entry(1)->text().startsWith(m_server->url(u"/p?qqq"_s).toString()) && entry(1)->text().endsWith(u"qqq.gif"_s),
             qPrintable(entry(1)->text()));
    QVERIFY(entry(0)->text().size() <= ShownText::MostCharacters);   // its file name
    // Copied whole.
    QListWidget *list = m_form->lstbxlinks;
    list->setFocus();
    list->setCurrentItem(entry(1));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), never);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(lost + u'\t' + entry(0)->data(EntryRole::FileName).toString()
                                                            + u"\tNot saved"_s));
}

void TestEntryList::entryOpensWithTheDesktopsViewer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double-click") << u"double-click"_s;
    QTest::newRow("Enter") << u"Enter"_s;
    QTest::newRow("menu") << u"menu"_s;
}

void TestEntryList::entryOpensWithTheDesktopsViewer()
{
    QFETCH(QString, how);
    QVERIFY(runOnePage());
    QListWidget *list = m_form->lstbxlinks;
    const QString saved = m_folder->filePath(entry(0)->text());
    // Not an entry that was not saved.
    list->setCurrentItem(entry(1));
    m_form->entryActions()->open()->trigger();

    list->setFocus();
    if (how == u"double-click"_s) {
        // As the mouse gives it: a click, then the second press a double-click.
        const QPoint at = list->visualItemRect(entry(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    } else {
        list->setCurrentItem(entry(0));
        if (how == u"Enter"_s)
            QTest::keyClick(list, Qt::Key_Return);
        else
            m_form->entryActions()->open()->trigger();
    }
    // Not the entry that was not saved, before it.
    QTRY_COMPARE(m_opener->opened(), QStringList(saved));
}

void TestEntryList::showInFolderOpensTheFolderWithoutAFileManager()
{
    QVERIFY(runOnePage());
    m_form->lstbxlinks->setCurrentItem(entry(0));
    m_form->entryActions()->showInFolder()->trigger();
    // No file manager on the tests' bus: the folder itself.
    QTRY_COMPARE(m_opener->opened(), QStringList(m_folder->path()));
}

void TestEntryList::withNoOpenerTheUserIsToldWhatToInstall_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::newRow("Open") << false;
    QTest::newRow("Show in Folder") << true;
}

void TestEntryList::withNoOpenerTheUserIsToldWhatToInstall()
{
    QFETCH(bool, inFolder);
    QVERIFY(runOnePage());
    // The desktop's own way to open files, with no program on the PATH to do
    // it (offscreen has none at all; xcb looks for xdg-open).
    QTemporaryDir noPrograms;
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        if (!browser.isNull())
            qputenv("BROWSER", browser);
    });
    qputenv("PATH", QFile::encodeName(noPrograms.path()));
    qunsetenv("BROWSER");

    m_form->lstbxlinks->setCurrentItem(entry(0));
    QAction *action = inFolder ? m_form->entryActions()->showInFolder() : m_form->entryActions()->open();
    action->trigger();
    QTRY_COMPARE(openMessageBoxes(m_form).size(), 1);
    const QList<QMessageBox *> boxes = openMessageBoxes(m_form);
    const QString text = boxes.constFirst()->text();
    QVERIFY2(text.contains(inFolder ? m_folder->path() : entry(0)->data(EntryRole::Path).toString()), qPrintable(text));
    QVERIFY2(text.contains(u"xdg-utils"_s), qPrintable(text));
    QCOMPARE(boxes.constFirst()->windowTitle(), applicationTitle());
    boxes.constFirst()->button(QMessageBox::Ok)->click();
}

void TestEntryList::openerThatFailsIsHeard_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Open") << u"Open"_s;
    QTest::newRow("Show in Folder") << u"Show in Folder"_s;
    QTest::newRow("Open Folder") << u"Open Folder"_s;
}

// The desktop's opener is there but cannot open files or folders (no
// method available): the user hears what was to be opened, and what it said.
void TestEntryList::openerThatFailsIsHeard()
{
    QFETCH(QString, action);
    m_opener->setStatus(3);
    QString target = m_folder->path();
    if (action == u"Open Folder"_s) {
        m_server->route("/p", HttpServer::html("<img src=\"a.jpg\">"));
        m_server->route("/a.jpg", jpegResponse(makeJpeg()));
        m_form->Memo1->setPlainText(m_server->url(u"/p"_s).toString());
        QMessageBox *done = goToMessage(RunTimeout);
        QVERIFY(done);
        for (QAbstractButton *button : done->buttons()) {
            if (button->text().remove(u'&') == u"Open Folder"_s)
                button->click();
        }
    } else {
        QVERIFY(runOnePage());
        m_form->lstbxlinks->setCurrentItem(entry(0));
        if (action == u"Open"_s) {
            target = entry(0)->data(EntryRole::Path).toString();
            m_form->entryActions()->open()->trigger();
        } else {
            m_form->entryActions()->showInFolder()->trigger();
        }
    }
    QTRY_COMPARE(m_opener->opened(), QStringList(target));
    QTRY_COMPARE(openMessageBoxes(m_form).size(), 1);
    QMessageBox *box = openMessageBoxes(m_form).constFirst();
    const QString text = box->text();
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QVERIFY2(text.startsWith(target + u" could not be opened: xdg-open ended with status 3."_s), qPrintable(text));
    QVERIFY2(text.endsWith(u"It said: xdg-open: no method available for opening '%1'"_s.arg(target)), qPrintable(text));
    box->button(QMessageBox::Ok)->click();
}

void TestEntryList::copyActionsPutWhatTheySayOnTheClipboard()
{
    QVERIFY(runOnePage());
    QListWidget *list = m_form->lstbxlinks;
    QClipboard *clipboard = QGuiApplication::clipboard();
    list->setFocus();
    list->setCurrentItem(entry(1));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), pictureAddress("/missing.jpg"));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard->text(), m_folder->filePath(entry(1)->text()));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    const QStringList rows = clipboard->text().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    const QString savedBytes = QLocale().toString(m_picture.size());
    QCOMPARE(rows.at(0), pictureAddress("/big.jpg") + u'\t' + entry(0)->text() + u"\tSaved: "_s + savedBytes + u" bytes."_s);
    QCOMPARE(rows.at(1), pictureAddress("/missing.jpg") + u'\t' + entry(1)->text()
                                 + u"\tNot saved: the server answered with status 404."_s);
    QCOMPARE(rows.at(2), pictureAddress("/icon.png") + u"\t\t"_s);
}

void TestEntryList::entryNamesItsFileWhateverTheFolderBox_data()
{
    QTest::addColumn<QString>("folderText");
    QTest::newRow("empty: the current folder") << QString();
    QTest::newRow("relative") << u"sub/"_s;
}

void TestEntryList::entryNamesItsFileWhateverTheFolderBox()
{
    QFETCH(QString, folderText);
    const QString before = QDir::currentPath();
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
    QVERIFY(QDir::setCurrent(m_folder->path()));
    QVERIFY(QDir().mkpath(u"sub"_s));
    m_form->Edit1->setText(folderText);
    QVERIFY(runOnePage());
    const QString saved = QDir(m_folder->path()).filePath(folderText + entry(0)->text());
    QVERIFY(QFileInfo(saved).isFile());
    QCOMPARE(entry(0)->data(EntryRole::Path).toString(), saved);

    // The same file once the current folder is another.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    QListWidget *list = m_form->lstbxlinks;
    list->setCurrentItem(entry(0));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), saved);
    m_form->entryActions()->open()->trigger();
    QTRY_COMPARE(m_opener->opened(), QStringList(saved));
    QSignalSpy made(m_form->pictureTooltips(), &PictureTooltips::pictureMade);
    tooltipOf(0);
    QVERIFY(made.wait());
    QVERIFY(!tooltipPicture(m_tooltipWhenMade).isNull());
}

void TestEntryList::menuOffersWhatFitsTheEntry()
{
    QVERIFY(runOnePage());
    QListWidget *list = m_form->lstbxlinks;
    EntryActions *actions = m_form->entryActions();
    const auto menuFor = [list](QListWidgetItem *item) {
        list->setCurrentItem(item);
        list->setFocus();
        QList<QAction *> offered;
        // The menu key: the menu comes up at the current entry.
        QTimer::singleShot(0, list, [&offered] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                // Its separators go with the menu.
                for (QAction *action : menu->actions()) {
                    if (!action->isSeparator())
                        offered.append(action);
                }
                menu->close();
            }
        });
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
        QCoreApplication::sendEvent(list, &key);
        return offered;
    };
    QCOMPARE(menuFor(entry(0)), QList<QAction *>({ actions->open(), actions->showInFolder(), actions->copyAddress(),
                                                   actions->copyFileName(), actions->copyList() }));
    QCOMPARE(menuFor(entry(1)), QList<QAction *>({ actions->copyAddress(), actions->copyFileName(), actions->copyList() }));
    QCOMPARE(menuFor(entry(2)), QList<QAction *>({ actions->copyAddress(), actions->copyList() }));
    // Each with its shortcut, shown in the menu.
    for (QAction *action : list->actions())
        QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
}

void TestEntryList::screenReaderHearsEachEntrysOutcome()
{
    QVERIFY(runOnePage());
    // As a screen reader finds the entries: by the list's accessible children.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_form->lstbxlinks);
    QVERIFY(list);
    const auto descriptionOf = [list](const QString &name) {
        for (int i = 0; i < list->childCount(); ++i) {
            if (list->child(i)->text(QAccessible::Name) == name)
                return list->child(i)->text(QAccessible::Description);
        }
        return u"(no entry named so)"_s;
    };
    QCOMPARE(descriptionOf(entry(0)->text()), u"Saved: %1 bytes."_s.arg(QLocale().toString(m_picture.size())));
    QCOMPARE(descriptionOf(entry(1)->text()), u"Not saved: the server answered with status 404."_s);
    QCOMPARE(descriptionOf(entry(2)->text()), QString());   // never a JPEG address
}

void TestEntryList::doneTellsTheWholeRun()
{
    m_server->route("/1", HttpServer::html(R"(<img src="a.jpg"><img src="lost.jpg">)"));
    m_server->route("/2", HttpServer::html(R"(<img src="b.jpg">)"));
    m_server->route("/a.jpg", jpegResponse(makeJpeg()));
    m_server->route("/b.jpg", jpegResponse(makeJpeg(16, 16, 2)));
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString() + u'\n' + m_server->url(u"/2"_s).toString());
    QMessageBox *box = goToMessage(RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    // As root the browser runs without its sandbox, and the run says so once.
    const QString asRoot = ::geteuid() == 0 ? u"\nThe browser loaded the pages without its sandbox: Tessavo runs as "
                                              "root, where Chromium cannot have one."_s
                                            : QString();
    QCOMPARE(box->detailedText(),
             u"Pages taken: 2. Pictures saved: 2, not saved: 1."_s + asRoot + u"\nPictures not saved:\n"_s
                     + pictureAddress("/lost.jpg") + u" (on "_s
                     + m_server->url(u"/1"_s).toString() + u"): the server answered with status 404"_s);
    // The run in one line under "Done!", and a screen reader hears it with "Done!".
    const QString summary = u"Pages taken: 2. Pictures saved: 2 in %1, not saved: 1."_s.arg(m_folder->path());
    QCOMPARE(box->informativeText(), summary);
    const auto *line = box->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
    QVERIFY(line && line->isVisible());
    QVERIFY2(line->contentsRect().width() >= line->fontMetrics().horizontalAdvance(summary),
             qPrintable(u"%1 wide"_s.arg(line->contentsRect().width())));
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description), summary);

    // Its folder opens from the box.
    QAbstractButton *openFolder = nullptr;
    for (QAbstractButton *button : box->buttons()) {
        if (button->text().remove(u'&') == u"Open Folder"_s)
            openFolder = button;
    }
    QVERIFY(openFolder);
    QVERIFY(!openFolder->accessibleDescription().isEmpty());
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
    openFolder->click();
    // No file manager on the tests' bus: the folder, to the desktop.
    QTRY_COMPARE(m_opener->opened(), QStringList(m_folder->path()));
    QTRY_VERIFY(openMessageBoxes(m_form).isEmpty());

    // A new run counts anew; one with nothing lost says so.
    m_form->Memo1->setPlainText(m_server->url(u"/2"_s).toString());
    box = goToMessage(RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->detailedText(), u"Pages taken: 1. Pictures saved: 1, not saved: 0."_s + asRoot + u"\nNo picture was lost."_s);
    box->button(QMessageBox::Ok)->click();

    // One that saved nothing has no folder to open.
    m_form->Memo1->setPlainText(m_server->url(u"/missing"_s).toString());
    box = goToMessage(RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->informativeText(), u"Pages taken: 1, 1 failed to load. Pictures saved: 0, not saved: 0."_s);
    QCOMPARE(box->buttons().size(), 2);   // OK, and the details
}

void TestEntryList::pageWritesNoLineIntoDone()
{
    // The page moves itself to an address that holds a line of its own and
    // text that reads backwards.
    m_server->route("/page", HttpServer::html(R"(<img src="missing.jpg"><script>
history.replaceState(null, '', '/moved%E2%80%A8No%20picture%20was%20lost.%E2%80%AEtxet');
</script>)"));
    m_form->Memo1->setPlainText(m_server->url(u"/page"_s).toString());
    QMessageBox *box = goToMessage(RunTimeout);
    QVERIFY(box);
    const QString details = box->detailedText();
    // A line is what the box lays out as one: none is the page's.
    QTextDocument laidOut;
    laidOut.setPlainText(details);
    for (const QString &line : laidOut.toPlainText().split(u'\n'))
        QVERIFY2(!line.startsWith(u"No picture was lost."_s), qPrintable(details));
    for (const QChar moving : { QChar(0x2028), QChar(0x202E) })
        QVERIFY(!details.contains(moving));
    QVERIFY2(details.contains(u"/moved%E2%80%A8No picture was lost.%E2%80%AEtxet): "_s), qPrintable(details));
}

TESSAVO_GUI_TEST_MAIN(TestEntryList)
#include "tst_entrylist.moc"
