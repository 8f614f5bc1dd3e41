/*
 * Drives the main window as a user would, with clicks, key presses and a local HTTP server, and
 * checks its layout, its message boxes and its run over a queue of addresses. init() makes a new
 * server and a new shown window before each test function and each of its data rows, and cleanup()
 * deletes both, so no queue, list or count carries over. A slot ending in _data fills the table
 * whose columns its namesake fetches by name. Tests of a run put lines into Memo1, press
 * btnFindLinks, then read the message box at once where the outcome comes within the click, or
 * wait for it where pages load. The browser's program path outlives a window, so the test that
 * changes it also puts it back.
 */
#include "capturerun.h"
#include "guitestmain.h"
#include "devtools/browserprocess.h"
#include "httpserver.h"
#include "jpegfixture.h"
#include "runtesting.h"
#include "showntext.h"
#include "tinternetexplorer.h"
#include "unit1.h"
#include "windowplacement.h"

#include <QAccessible>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QDir>
#include <QFontMetrics>
#include <QPainter>
#include <QScopeGuard>
#include <QStyle>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {
// In milliseconds, so 30 s. It is an upper limit and not a delay: a wait ends as soon as its
// condition holds, so raising it slows down failing runs alone.
constexpr int RunTimeout = 30000;

// Takes the texts in row order, so that one comparison checks count, order and repeated entries
// together.
QStringList listEntries(const QListWidget *list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text());
    return entries;
}

// The least a box needs for its caption to show whole: the caption in the
// title bar's font in bold, and room for three buttons as wide as a title
// bar is tall.
int captionRoom(const QWidget *box)
{
    // Works from the box's real caption and style, so the result follows the platform. With a bold
    // caption 100 pixels wide and a title bar 20 pixels tall it gives 100 + 3 * 20 = 160.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(box->windowTitle())
            + 3 * box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
}
// "Show Details...", the one button of a message box that changes the box.
QAbstractButton *detailsButton(const QMessageBox *box)
{
    // Goes by the button's role and not its label, because the label changes once the details are
    // open. Gives null for a box without such a button, so callers check the pointer before they
    // click; the button stays the box's own.
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::ActionRole)
            return button;
    }
    return nullptr;
}
} // namespace

// Qt Test calls the private slots by name through the meta-object: init() and cleanup() around
// each row, X_data() before X(). A slot renamed without its partner loses its table, and QFETCH
// then finds no data.
class TestForm1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too, not just once per test function, so a row may change the
    // window freely.
    void init();
    // Also runs after a test that failed halfway, which is why tests need not tidy up the window
    // or the server themselves.
    void cleanup();

    void windowSettings();
    void windowOpensOnTheScreen();
    void placedOnScreen_data();
    void placedOnScreen();
    void windowIconIsTheInstalledIcon_data();
    void windowIconIsTheInstalledIcon();
    void controls_data();
    void controls();
    void tabOrder();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void controlFoundByItsAccessibleName_data();
    void controlFoundByItsAccessibleName();
    void everyShownControlIsNamedAndDescribed();
    void controlsStayPutWhenResized();
    void applicationTitleFollowsTheProgramFileName_data();
    void applicationTitleFollowsTheProgramFileName();

    void boxShowsItsCaptionWhole_data();
    void boxShowsItsCaptionWhole();
    void detailsShowInABoxThatKeepsItsSize_data();
    void detailsShowInABoxThatKeepsItsSize();
    void boxShowsItsTextsAsPlainText_data();
    void boxShowsItsTextsAsPlainText();
    void longWordBreaksInsideTheBox_data();
    void longWordBreaksInsideTheBox();

    void emptyQueueSaysDone();
    void runGoesThroughEveryAddressToDone();
    void lineBreakAloneIsOneEmptyAddress();
    void wrappedLongAddressStaysOneAddress();
    void lineBeingTypedIsNotTakenHalfTyped_data();
    void lineBeingTypedIsNotTakenHalfTyped();
    void refusedNavigationKeepsTheLineAndTellsTheUser();
    void browserThatCannotStartKeepsTheLineAndTellsTheUser_data();
    void browserThatCannotStartKeepsTheLineAndTellsTheUser();
    void queueLineCount_data();
    void queueLineCount();

private:
    // Presses "Go!" and waits for the run to end in "Done!", which is accepted.
    bool runToDone();

    // Made in init() and deleted in cleanup(); its parent is this object, and the explicit delete
    // takes it out of the parent's children, so it is not deleted twice.
    HttpServer *m_server = nullptr;
    // Has no parent: cleanup() is what deletes it. Message boxes are looked up through it.
    TForm1 *m_form = nullptr;
};

// Leaves a listening server and a window that is really on the screen, the state the tests start
// from.
void TestForm1::init()
{
    m_server = new HttpServer(this);
    // Must come before a test asks for an address with url(), since the tests build their queues
    // from the running server.
    QVERIFY(m_server->listen());
    m_form = new TForm1;
    m_form->show();
    // Showing a window is asynchronous. Geometry, visibility and focus mean little until the
    // window system has exposed it.
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
}

// The window goes first, so a run that a failed test left under way never faces a deleted server.
void TestForm1::cleanup()
{
    delete m_form;
    delete m_server;
}

// Gives false both when no box came in time and when the box said something else. In the second
// case the box is still answered, so no modal box is left to block the window.
bool TestForm1::runToDone()
{
    m_form->btnFindLinks->click();
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    if (!box)
        return false;
    // Read before the click, since the answered box closes and should not be used afterwards.
    const bool done = box->text() == u"Done!"_s;
    box->button(QMessageBox::Ok)->click();
    return done;
}

// Checks the window as built, before a run has touched it.
void TestForm1::windowSettings()
{
    QCOMPARE(m_form->windowTitle(), u"Tessavo"_s);
    // The size includes the window frame, so it is the outer size that is fixed by design, not the
    // room for the controls.
    QCOMPARE(m_form->frameGeometry().size(), QSize(696, 480));
    QCOMPARE(m_form->font().family(), u"MS Sans Serif"_s);
    QCOMPARE(m_form->font().pointSize(), 8);
    // The window's background is the colour of a button's face, so the two must come from the same
    // palette entry value.
    QCOMPARE(m_form->palette().color(QPalette::Window), m_form->palette().color(QPalette::Button));
    QVERIFY(m_form->isWindow());
    QVERIFY(m_form->maximumSize().width() > 696);   // the frame stays resizable
    // Opening the window alone attaches no browser; that is left to the first page of a run.
    QVERIFY(!m_form->internetExplorer()->isAttached());
}

// Also run (tests/app/CMakeLists.txt) on a 1920x1080 screen, where the
// designed frame fits, and on the same screen at double scale, where it
// does not; the offscreen platform's own screen, 800x800, does not hold it
// either.
void TestForm1::windowOpensOnTheScreen()
{
    // Position and size are those of the frame. Its right edge is at 203 + 696 = 899 and its
    // bottom at 145 + 480 = 625, which is what decides whether a screen holds it.
    const QRect designed(203, 145, 696, 480);
    const QRect available = m_form->screen()->availableGeometry();
    const auto where = [](const QRect &r) {
        return u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    // A window manager frames the window some time after it is mapped.
    QTRY_VERIFY2(available.contains(m_form->frameGeometry()),
                 qPrintable(where(m_form->frameGeometry()) + u" on "_s + where(available)));
    // Read again after the wait, because the frame may have been added or moved while it lasted.
    const QRect frame = m_form->frameGeometry();
    // Where the design does not fit, only the size is compared: on 800x800 the right edge 899 is
    // too far, yet 696x480 itself fits and must be kept. The exact position is left to the rows of
    // placedOnScreen().
    if (available.contains(designed))
        QCOMPARE(frame, designed);
    else
        QCOMPARE(frame.size(), designed.size().boundedTo(available.size()));
    // Every control within reach.
    for (const QWidget *control : m_form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // A hidden control, such as Image1, has no need to be within reach.
        if (control->isVisible()) {
            // Geometry is relative to the window, so the control's own origin is mapped to the
            // screen before it is compared with the screen's area.
            const QRect onScreen(control->mapToGlobal(QPoint()), control->size());
            QVERIFY2(available.contains(onScreen), qPrintable(control->objectName() + u" at "_s + where(onScreen)));
        }
    }
}

// The rows pin one rule: the frame keeps its designed place where it can, is moved just as far as
// needed where it cannot, and shrinks only when it is larger than the area. Each axis is treated
// by itself.
void TestForm1::placedOnScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("frame");
    const QRect designed(203, 145, 696, 480);
    QTest::newRow("1920x1080: as designed") << QRect(0, 0, 1920, 1080) << designed;
    // The panel leaves 740 of 768 pixels in height, and the frame's bottom at 625 is still inside.
    QTest::newRow("1024x768 less a panel: as designed") << QRect(0, 0, 1024, 740) << designed;
    // Double scale halves the screen to 960x540. The right edge 899 fits, so x stays 203; the
    // bottom 625 does not, so y becomes 540 - 480 = 60.
    QTest::newRow("1920x1080 at double scale: moved up") << QRect(0, 0, 960, 540) << QRect(203, 60, 696, 480);
    // The area begins at 16 and ends at 16 + 524 = 540, so the frame lands on 60 as in the row
    // before. An implementation that used the height alone would give 524 - 480 = 44.
    QTest::newRow("the same less a panel at the top") << QRect(0, 16, 960, 524) << QRect(203, 60, 696, 480);
    // The area's left edge equals the frame's, 203: touching the edge is inside and moves nothing.
    QTest::newRow("a panel at the left, just clear") << QRect(203, 0, 1717, 1080) << designed;
    QTest::newRow("a panel at the left, over it: moved right") << QRect(250, 0, 1670, 1080)
                                                            << QRect(250, 145, 696, 480);
    // Both axes overflow: x becomes 800 - 696 = 104 and y becomes 600 - 480 = 120.
    QTest::newRow("800x600: moved left and up") << QRect(0, 0, 800, 600) << QRect(104, 120, 696, 480);
    // Neither side fits, so the frame takes the area's origin and size exactly.
    QTest::newRow("smaller than the frame: the whole area") << QRect(0, 0, 640, 400) << QRect(0, 0, 640, 400);
    // Width shrinks to 600 and x goes to 0, while the bottom at 625 is well within 1000, so y and
    // the height stay as designed.
    QTest::newRow("narrower only: as wide, as high") << QRect(0, 0, 600, 1000) << QRect(0, 145, 600, 480);
    // The area runs from -1280 to 0, so the right edge must be at 0 and x becomes 0 - 696 = -696.
    // Coordinates below zero are valid on a desktop of several screens.
    QTest::newRow("a screen left of the origin") << QRect(-1280, 0, 1280, 1024) << QRect(-696, 145, 696, 480);
}

void TestForm1::placedOnScreen()
{
    QFETCH(QRect, available);
    QFETCH(QRect, frame);
    // The leading :: is needed: inside the class the plain name means this test slot, which hides
    // the function under test.
    QCOMPARE(::placedOnScreen(QRect(203, 145, 696, 480), available), frame);
}

void TestForm1::windowIconIsTheInstalledIcon_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("title bar") << 16;
    QTest::newRow("task bar") << 32;
    QTest::newRow("window switcher") << 256;
}

void TestForm1::windowIconIsTheInstalledIcon()
{
    QFETCH(int, size);
    // Drawn at that very size, not scaled down from a larger one.
    QVERIFY(m_form->windowIcon().availableSizes().contains(QSize(size, size)));

    // The expected picture is drawn here from the icon file whose path the build passes in, so the
    // window's icon is compared with that file and not with a copy kept by the test.
    QSvgRenderer installed(QStringLiteral(TESSAVO_ICON_FILE));
    QVERIFY(installed.isValid());
    QImage expected(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Without this the parts the icon leaves open would
    // differ from run to run.
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    installed.render(&painter);
    // Ends the drawing before the image is read; a painter still active on it would also outlive
    // its use.
    painter.end();
    // Brought to the same format first, since images of different formats do not compare equal
    // even when they look alike. The comparison is then pixel for pixel.
    QCOMPARE(m_form->windowIcon().pixmap(size, size).toImage().convertToFormat(expected.format()), expected);
}

// Geometry is relative to the window's inner area, without the frame.
void TestForm1::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");

    // Edit1 starts with the home folder and a separator at its end, in the platform's own style.
    const QString home = QDir::toNativeSeparators(QDir::homePath()) + QDir::separator();
    QTest::newRow("Memo1") << u"Memo1"_s << QRect(8, 8, 353, 393) << true << QString();
    QTest::newRow("lstbxlinks") << u"lstbxlinks"_s << QRect(368, 8, 313, 393) << true << QString();
    // Hidden, but its place is checked all the same. It overlaps lstbxlinks, whose left edge is at
    // 368 while this one spans from 360, so showing it would cover the list.
    QTest::newRow("Image1") << u"Image1"_s << QRect(360, 16, 305, 385) << false << QString();
    QTest::newRow("btnFindLinks") << u"btnFindLinks"_s << QRect(8, 416, 75, 25) << true << u"Go!"_s;
    QTest::newRow("Edit1") << u"Edit1"_s << QRect(96, 416, 505, 21) << true << home;
    QTest::newRow("Button1") << u"Button1"_s << QRect(608, 416, 75, 25) << true << u"Browse"_s;
}

void TestForm1::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(bool, visible);
    QFETCH(QString, text);

    // Finds the control by its object name, so these names are part of what the tests rely on.
    auto *control = m_form->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), m_form);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isVisible(), visible);
    // The casts pick the checks that suit the control's kind; a kind not matched here, as a list
    // for its text, leaves the text column unused.
    if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        QCOMPARE(edit->text(), text);
    if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
        QCOMPARE(memo->toPlainText(), text);
        // Wrapping at the widget's width and at any character lets an address without spaces show
        // whole, which matters because both scroll bars are off.
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAnywhere);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    if (auto *list = qobject_cast<QListWidget *>(control)) {
        QCOMPARE(list->count(), 0);
        QVERIFY(!list->isSortingEnabled());
        // A row's height can be measured only once there is a row. The window is new for each data
        // row, so the entry does not disturb another check.
        list->addItem(u"http://example.com/a.jpg"_s);
        QCOMPARE(list->visualItemRect(list->item(0)).height(), 13);
    }
}

// Follows the focus chain from btnFindLinks and keeps the stops a user would notice.
void TestForm1::tabOrder()
{
    QList<QWidget *> order;
    QWidget *w = m_form->btnFindLinks;
    for (int i = 0; i < 5; ++i, w = w->nextInFocusChain()) {
        // The chain also links widgets that take no focus and the inner parts of composite
        // controls. Those are passed over; the loop's own step then moves on from the stop just
        // recorded, so none is recorded twice in a row.
        while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != m_form)
            w = w->nextInFocusChain();
        order.append(w);
    }
    const QList<QWidget *> expected{m_form->btnFindLinks, m_form->lstbxlinks, m_form->Memo1,
                                    m_form->Edit1, m_form->Button1};
    QCOMPARE(order, expected);
    // Without this a Tab typed in Memo1 would be inserted into the addresses and the focus would
    // never leave the box.
    QVERIFY(m_form->Memo1->tabChangesFocus());
}

// Key and modifier travel as int and are cast back where the key is sent.
void TestForm1::returnPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // The Enter of the number pad is a key of its own and arrives with the keypad modifier, so
    // handling Return alone would miss it.
    QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void TestForm1::returnPressesTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    int browsed = 0;
    // Stands in for the folder dialog, which would otherwise wait for a user. It counts its calls
    // and answers with a folder that must then turn up in Edit1.
    m_form->folderChooser = [&browsed](const QString &, unsigned) {
        ++browsed;
        return u"/chosen/"_s;
    };
    // A widget has the focus only in an active window; without the wait hasFocus() below could
    // fail for no fault of the button.
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    // Every push button of the window, as on the desktop's own dialogs.
    const QList<QPushButton *> buttons = m_form->findChildren<QPushButton *>();
    QVERIFY(buttons.contains(m_form->btnFindLinks) && buttons.contains(m_form->Button1));
    for (QPushButton *button : buttons) {
        button->setFocus();
        QVERIFY(button->hasFocus());
        // Made anew for each button and after it got the focus, so the count covers this one key
        // press.
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(clicked.count() == 1, qPrintable(button->objectName()));
        // Go! with an empty box says Done!.
        for (QMessageBox *box : openMessageBoxes(m_form))
            box->close();
    }
    // Exactly one call: Button1 asks for a folder, and pressing the other buttons does not.
    QCOMPARE(browsed, 1);
    QCOMPARE(m_form->Edit1->text(), u"/chosen/"_s);
}

// The accessible name is what the user hears, the object name is what the code calls the control;
// each row ties the two together with the role that tells a screen reader how to operate it.
void TestForm1::controlFoundByItsAccessibleName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::newRow("Go!") << u"Go!"_s << u"btnFindLinks"_s << int(QAccessible::Button);
    QTest::newRow("Image addresses") << u"Image addresses"_s << u"lstbxlinks"_s << int(QAccessible::List);
    QTest::newRow("Page addresses") << u"Page addresses"_s << u"Memo1"_s << int(QAccessible::EditableText);
    QTest::newRow("Destination folder") << u"Destination folder"_s << u"Edit1"_s << int(QAccessible::EditableText);
    QTest::newRow("Browse") << u"Browse"_s << u"Button1"_s << int(QAccessible::Button);
}

void TestForm1::controlFoundByItsAccessibleName()
{
    QFETCH(QString, name);
    QFETCH(QString, object);
    QFETCH(int, role);
    // As a screen reader or an automation tool sees the window.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_form);
    QVERIFY(window);
    QList<QAccessibleInterface *> named;
    // Collects every match instead of stopping at the first, so that two controls sharing a name
    // are noticed by the size check.
    for (int i = 0; i < window->childCount(); ++i) {
        if (window->child(i)->text(QAccessible::Name) == name)
            named.append(window->child(i));
    }
    QCOMPARE(named.size(), 1);
    QCOMPARE(named.constFirst()->object(), m_form->findChild<QWidget *>(object));
    QCOMPARE(int(named.constFirst()->role()), role);
    const QString description = named.constFirst()->text(QAccessible::Description);
    QVERIFY(!description.isEmpty());
    // A description equal to the name would just have a screen reader say the same words twice.
    QVERIFY(description != name);
}

// Sweeps what is there instead of a list of names, so a control added later without a name or
// description fails here.
void TestForm1::everyShownControlIsNamedAndDescribed()
{
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_form);
    QVERIFY(!window->text(QAccessible::Description).isEmpty());
    int shown = 0;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *control = window->child(i);
        // Hidden controls are not read out. Image1 is skipped this way, and therefore not counted
        // in the five.
        if (control->state().invisible)
            continue;
        ++shown;
        const QString objectName = control->object()->objectName();
        QVERIFY2(!control->text(QAccessible::Name).isEmpty(), qPrintable(objectName));
        QVERIFY2(!control->text(QAccessible::Description).isEmpty(), qPrintable(objectName));
    }
    QCOMPARE(shown, 5);   // the sweep saw the window's five controls
}

void TestForm1::controlsStayPutWhenResized()
{
    // Taken before the window grows. One control from the top left and one from the bottom right
    // are enough to show a layout that stretches or follows the edges.
    const QRect memo = m_form->Memo1->geometry();
    const QRect browse = m_form->Button1->geometry();
    m_form->resize(1000, 700);
    // A window system may apply a new size later, so the geometry is compared only once the size
    // has arrived.
    QTRY_COMPARE(m_form->size(), QSize(1000, 700));
    QCOMPARE(m_form->Memo1->geometry(), memo);
    QCOMPARE(m_form->Button1->geometry(), browse);
}

// The rows show the rule: cut the name at its first dot, keep the first letter as it is and make
// the rest lower case.
void TestForm1::applicationTitleFollowsTheProgramFileName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << u"tessavo"_s << u"tessavo"_s;
    QTest::newRow("extension") << u"Tessavo.exe"_s << u"Tessavo"_s;
    // Cut at the first dot and not the last, which would leave "Tessavo.bin".
    QTest::newRow("upper case") << u"TESSAVO.BIN.X"_s << u"Tessavo"_s;
    // The first letter is not raised to a capital: "t" stays "t" while "ESSAVO" becomes "essavo".
    QTest::newRow("first letter kept") << u"tESSAVO"_s << u"tessavo"_s;
}

void TestForm1::applicationTitleFollowsTheProgramFileName()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    // Takes the file name as an argument, so names other than this test program's own can be
    // tried.
    QCOMPARE(applicationTitleFor(file), title);
}

void TestForm1::boxShowsItsCaptionWhole_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("done") << int(QMessageBox::NoIcon) << u"tessavo"_s << u"Done!"_s;
    QTest::newRow("done, long program name") << int(QMessageBox::NoIcon) << u"tessavo-from-the-nightly-build"_s
                                             << u"Done!"_s;
    QTest::newRow("error, long message")
            << int(QMessageBox::Critical) << u"tessavo"_s
            << u"The picture could not be saved as /home/someone/Pictures/from the web/"
               "httpsimg.example.comresizewidth=800,quality=80harbour-at-dawn.jpg: No space left on device\n"
               "Press \"Go!\" to go on with the next page."_s;
    // 2000 letters cannot fit on a screen, so this row reaches the limit: the box may be as wide
    // as the screen and no wider.
    QTest::newRow("caption wider than the screen") << int(QMessageBox::NoIcon) << QString(2000, u'x') << u"Done!"_s;
}

void TestForm1::boxShowsItsCaptionWhole()
{
    QFETCH(int, icon);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    // The same box as a message box sizes itself.
    QMessageBox plain(QMessageBox::Icon(icon), caption, text, QMessageBox::Ok, m_form);
    // Differs from plain in one thing, the call of widenForCaption(), so any difference in size
    // comes from that call.
    QMessageBox box(QMessageBox::Icon(icon), caption, text, QMessageBox::Ok, m_form);
    // Called before show(), so the box appears at its final width.
    widenForCaption(&box);
    plain.show();
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    const int screenWidth = box.screen()->availableGeometry().width();
    // The smaller of the two is asked for, since a caption wider than the screen can never show
    // whole.
    QVERIFY2(box.width() >= qMin(captionRoom(&box), screenWidth),
             qPrintable(u"%1 wide, the caption needs %2"_s.arg(box.width()).arg(captionRoom(&box))));
    QVERIFY(box.width() <= screenWidth);
    // The text keeps at least the room it had, and no more lines.
    QVERIFY(box.width() >= plain.width());
    // A wider box breaks its text into the same number of lines or fewer, so it must not become
    // taller.
    QVERIFY(box.height() <= plain.height());
}

// The two counts lie on either side of 100, where the test chooses between the whole list being
// visible and a list that scrolls.
void TestForm1::detailsShowInABoxThatKeepsItsSize_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("line");
    QTest::newRow("a few lines: all of them") << 12 << u"https://example.com/%1.jpg (on https://example.com/): not tried"_s;
    QTest::newRow("hundreds: as many as fit")
            << 500 << u"https://example.com/%1.jpg (on https://example.com/gallery): the server answered with status 404"_s;
}

void TestForm1::detailsShowInABoxThatKeepsItsSize()
{
    QFETCH(int, count);
    QFETCH(QString, line);
    QStringList lines;
    // The number takes the place of %1, which makes the lines distinct.
    for (int i = 0; i < count; ++i)
        lines.append(line.arg(i));
    QMessageBox *box = showModalBox(m_form, QMessageBox::NoIcon, u"Done!"_s, lines.join(u'\n'));
    // Closes the box on any way out, including a check that fails and returns early, so it does
    // not stay open over the window.
    const auto close = qScopeGuard([box] { box->close(); });
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(box->windowTitle(), applicationTitle());
    QCOMPARE(box->detailedText(), lines.join(u'\n'));
    // A corner to drag.
    QVERIFY(box->isSizeGripEnabled());
    QVERIFY(box->findChild<QSizeGrip *>() && box->findChild<QSizeGrip *>()->isVisible());
    // The size with the details still hidden. Later it serves as the least height the box may
    // return to.
    const QSize hidden = box->size();

    QAbstractButton *showDetails = detailsButton(box);
    QVERIFY(showDetails);
    auto *details = box->findChild<QTextEdit *>();
    QVERIFY(details);
    showDetails->click();
    QTRY_VERIFY(details->isVisible());
    const QRect screen = box->screen()->availableGeometry();
    if (count < 100) {
        // Every line whole, on a line of its own, with nothing to scroll to.
        const auto showsThemAll = [details] {
            // A block is one line of the given text. A layout of more than one line means the text
            // was wrapped, and a scroll range of 0 means nothing lies outside the view.
            for (QTextBlock block = details->document()->firstBlock(); block.isValid(); block = block.next()) {
                if (block.layout()->lineCount() != 1)
                    return false;
            }
            return details->verticalScrollBar()->maximum() == 0;
        };
        QTRY_VERIFY2(showsThemAll(), qPrintable(u"%1 x %2"_s.arg(box->width()).arg(box->height())));
    } else {
        // As many lines as three quarters of the screen hold, and the rest to scroll to.
        QTRY_VERIFY2(box->height() >= screen.height() * 3 / 4 - 1, qPrintable(u"%1 high"_s.arg(box->height())));
        // On a screen 800 pixels high the limit is 800 * 3 / 4 = 600. The wait above accepts 599,
        // one pixel of slack below, but nothing above 600 passes.
        QVERIFY(box->height() <= screen.height() * 3 / 4);
        QTRY_VERIFY(details->verticalScrollBar()->maximum() > 0);
    }
    // The frame counts too, so the title bar must stay on the screen as well.
    QVERIFY(screen.contains(box->frameGeometry()));

    // Larger, as the user drags its corner: the room goes to the details,
    // and the size stays when they are hidden and shown again.
    const int detailsHeight = details->height();
    // 60 wider and 40 higher, both different, so that a mix-up of width and height would show.
    const QSize chosen = box->size() + QSize(60, 40);
    box->resize(chosen);
    QTRY_COMPARE(box->size(), chosen);
    // At least 35 of the 40 added pixels must reach the details; the remaining 5 leave room for
    // rounding in the layout.
    QTRY_VERIFY2(details->height() >= detailsHeight + 35,
                 qPrintable(u"%1 high, %2 before"_s.arg(details->height()).arg(detailsHeight)));
    // Hides the details again. The width the user chose stays, while the height shrinks to
    // somewhere between the first hidden size and the chosen one.
    showDetails->click();
    QTRY_VERIFY(!details->isVisible());
    QTRY_COMPARE(box->width(), chosen.width());
    QVERIFY(box->height() < chosen.height());
    QVERIFY(box->height() >= hidden.height());
    showDetails->click();
    QTRY_VERIFY(details->isVisible());
    QTRY_COMPARE(box->size(), chosen);
    // The wait before this ends at the first match. Pausing and comparing once more catches a late
    // layout pass that would change the size again.
    QTest::qWait(50);
    QCOMPARE(box->size(), chosen);
}

// Pairs a text with what must be shown for it. The texts imitate addresses a page could choose:
// markup, characters that steer the layout, and extreme length.
void TestForm1::boxShowsItsTextsAsPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");   // as a screen reader reads the box's text, markup and all
    const QString page = u"http://pages.example/<h1>Saved: 41,235 bytes.</h1>"_s;
    QTest::newRow("markup") << u"The page %1 could not be scanned."_s.arg(page) << u"The page %1 could not be scanned."_s.arg(page);
    // U+2028 would start a new line and U+202E would turn the text after it round. Both come out
    // as the percent-encoded bytes of their UTF-8 form, E2 80 A8 and E2 80 AE, while the message's
    // own line break stays a line break.
    QTest::newRow("a line and backwards text of a page's")
            << u"The page http://pages.example/\u2028Done!\u202Etxet could not be scanned.\nPress \"Go!\"."_s
            << u"The page http://pages.example/%E2%80%A8Done!%E2%80%AEtxet could not be scanned.\nPress \"Go!\"."_s;
    // Far longer than a box can show. The expected text is the shortened form that shownAddress()
    // gives for the whole sentence.
    const QString deep = u"http://pages.example/?"_s + QString(300000, u'x');
    QTest::newRow("300,000 characters") << u"The page %1 could not be scanned."_s.arg(deep)
                                        << shownAddress(u"The page %1 could not be scanned."_s.arg(deep));
}

void TestForm1::boxShowsItsTextsAsPlainText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Carries markup of its own, so the informative line is tested as plain text together with the
    // main one.
    const QString summary = u"Pages taken: 1. <b>Pictures</b> saved: 0, not saved: 0."_s;
    QMessageBox *box = showModalBox(m_form, QMessageBox::Critical, text, u"details"_s, summary);
    const auto close = qScopeGuard([box] { box->close(); });
    QVERIFY(QTest::qWaitForWindowExposed(box));
    // Long words may break anywhere, at spaces of no width.
    QCOMPARE(box->text(), shown);
    QStringList read;
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(box);
    // Reads the labels the way a screen reader does. If a label had taken the text for markup, the
    // tags would be gone from its name and the search below would fail.
    for (int i = 0; i < alert->childCount(); ++i) {
        if (alert->child(i)->role() == QAccessible::StaticText)
            read.append(alert->child(i)->text(QAccessible::Name));
    }
    // The failure message is cut to 1000 characters, because one row has a text of 300,000.
    QVERIFY2(read.contains(shown), qPrintable(read.join(u" | "_s).left(1000)));
    QVERIFY2(read.contains(summary), qPrintable(read.join(u" | "_s).left(1000)));
}

// A word of 300 letters offers no place for ordinary word wrapping, so these rows show whether the
// label breaks inside it. The rows put it in the main text, beside details and in the informative
// line.
void TestForm1::longWordBreaksInsideTheBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("summary");
    const QString folder = u"/home/me/"_s + QString(300, u'd');
    const QString pause = u"The picture could not be saved as %1/x.jpg: No such file or directory\n"
                          u"Press \"Go!\" to go on with the next page."_s.arg(folder);
    QTest::newRow("a pause for a folder of 300 letters") << pause << QString() << QString();
    QTest::newRow("with details") << pause << u"details"_s << QString();
    QTest::newRow("in the line under Done!")
            << u"Done!"_s << u"details"_s << u"Pages taken: 1. Pictures saved: 1 in %1, not saved: 0."_s.arg(folder);
    // The 300 combining marks all follow the last of the 300 letters and belong to it, so this
    // text has more characters than visible letters.
    QTest::newRow("letters with marks") << QString(300, u'e') + QString(300, QChar(0x301)) << QString() << QString();
}

// Each label of the box keeps its text within the box, on as many lines as
// it takes, and the box stays on the screen.
void TestForm1::longWordBreaksInsideTheBox()
{
    QFETCH(QString, text);
    QFETCH(QString, details);
    QFETCH(QString, summary);
    QMessageBox *box = showModalBox(m_form, QMessageBox::Critical, text, details, summary);
    const auto close = qScopeGuard([box] { box->close(); });
    QVERIFY(QTest::qWaitForWindowExposed(box));
    // Once the box has laid itself out.
    const QRect screen = box->screen()->availableGeometry();
    QTRY_VERIFY2(screen.contains(box->frameGeometry()), qPrintable(u"%1 wide"_s.arg(box->frameGeometry().width())));
    // These are the object names Qt gives the two text labels of a QMessageBox.
    for (const char *name : { "qt_msgbox_label", "qt_msgbox_informativelabel" }) {
        const auto *label = box->findChild<QLabel *>(QString::fromLatin1(name));
        // Passes over a label that is absent, as when the summary is empty, or too short to hold
        // the long word, such as "Done!".
        if (!label || label->text().size() < 300)
            continue;
        QVERIFY2(label->geometry().right() < box->width(), name);
        // Every line of its laid out text fits, and the long word took several.
        const auto *laidOut = label->findChild<QTextDocument *>();
        // The label lays its text out in a document of its own, and that document's ideal width is
        // the width of its widest line.
        QVERIFY(laidOut);
        QTRY_VERIFY2(laidOut->idealWidth() <= label->contentsRect().width(),
                     qPrintable(u"%1: %2 in %3"_s.arg(QLatin1String(name)).arg(laidOut->idealWidth()).arg(label->contentsRect().width())));
        // Three lines is the least height taken as proof that the long word was really broken and
        // not cut off.
        QTRY_VERIFY2(label->height() >= 3 * label->fontMetrics().lineSpacing(), name);
    }
    // The text read back has to equal shownText() of the original, so whatever lets the word break
    // must not leak into what text() returns.
    QCOMPARE(box->text(), shownText(text));
    QCOMPARE(box->informativeText(), summary);
}

void TestForm1::emptyQueueSaysDone()
{
    m_form->btnFindLinks->click();
    // Looked up right after the click, without a wait: with nothing to load, the box is up before
    // click() returns.
    const QList<QMessageBox *> boxes = openMessageBoxes(m_form);
    QCOMPARE(boxes.size(), 1);
    QMessageBox *box = boxes.constFirst();
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(box->windowTitle(), applicationTitle());
    // The literal name guards against applicationTitle() and the box being wrong in the same way.
    // It is tied to this test program's file name.
    QCOMPARE(box->windowTitle(), u"tst_form1"_s);
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    // One button that answers: OK; the other shows the run's details.
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->buttons().size(), 2);
    QCOMPARE(box->detailedText(), u"Pages taken: 0. Pictures saved: 0, not saved: 0.\nNo picture was lost."_s);
    QVERIFY(box->isModal());
    QVERIFY(box->width() >= captionRoom(box));
    QCOMPARE(box->frameGeometry().center(), box->screen()->availableGeometry().center());

    box->button(QMessageBox::Ok)->click();
    // Closing may finish only when events are handled again, hence the repeated check.
    QTRY_VERIFY(openMessageBoxes(m_form).isEmpty());
    // An empty queue ends without a browser being attached at all.
    QVERIFY(!m_form->internetExplorer()->isAttached());
}

// Follows three pages through one run: a line leaves the box when its page is asked for, the title
// shows the progress, and "Done!" comes after the last.
void TestForm1::runGoesThroughEveryAddressToDone()
{
    m_server->route("/1", HttpServer::html("<img src=\"one.gif\">"));
    m_server->route("/2", HttpServer::html("<img src=\"two.gif\"><img src=\"two.gif\">"));
    m_server->route("/3", HttpServer::html("<img src=\"three.gif\">"));
    // The line break at the end closes the third address and does not add a fourth, as the title's
    // "1 of 3" confirms.
    m_form->Memo1->setPlainText(m_server->url(u"/1"_s).toString() + u'\n'
                                + m_server->url(u"/2"_s).toString() + u'\n'
                                + m_server->url(u"/3"_s).toString() + u'\n');

    // Set up before the click so that the first page cannot be missed.
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);
    m_form->btnFindLinks->click();
    // The line leaves the box as soon as its page is asked for.
    QCOMPARE(m_form->Memo1->toPlainText(),
             m_server->url(u"/2"_s).toString() + u'\n' + m_server->url(u"/3"_s).toString() + u'\n');
    // The title says how far the run is, until it ends.
    QCOMPARE(m_form->windowTitle(), u"Page 1 of 3: loading "_s + m_server->url(u"/1"_s).toString() + u" \u2014 Tessavo"_s);

    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(m_form->windowTitle(), u"Tessavo"_s);
    QCOMPARE(scans.count(), 3);
    QCOMPARE(m_form->Memo1->toPlainText(), QString());
    // Just the three pages were requested: the GIF addresses are listed but not fetched. Sorting
    // makes the comparison independent of the order of arrival.
    QCOMPARE(sortedTargets(*m_server), QList<QByteArray>({"/1", "/2", "/3"}));
    // The list shows the last page's image alone, so the entries of one page have made way for
    // those of the next.
    QCOMPARE(listEntries(m_form->lstbxlinks), QStringList(m_server->url(u"/three.gif"_s).toString()));
}

// A line break alone closes one empty line, which differs from an empty box: the run takes it as
// an address and loads about:blank for it.
void TestForm1::lineBreakAloneIsOneEmptyAddress()
{
    m_form->Memo1->setPlainText(u"\n"_s);
    QCOMPARE(m_form->queueLineCount(), 1);
    QSignalSpy scans(m_form->internetExplorer(), &TInternetExplorer::DocumentComplete);
    QVERIFY(runToDone());
    QCOMPARE(scans.count(), 1);
    // The signal's first argument is the address of the page that was completed.
    QCOMPARE(scans.constFirst().constFirst().toUrl(), QUrl(u"about:blank"_s));
    QCOMPARE(m_form->Memo1->toPlainText(), QString());
}

void TestForm1::wrappedLongAddressStaysOneAddress()
{
    // 606 characters, much more than one row of the box holds. The queue must count lines of text
    // and not rows on the screen.
    const QByteArray target = "/long?" + QByteArray(600, 'q');
    m_server->route(target, HttpServer::html("<img src=\"long.gif\">"));
    m_form->Memo1->setPlainText(m_server->url(QString::fromLatin1(target)).toString());
    QTRY_VERIFY(m_form->Memo1->document()->firstBlock().layout()->lineCount() > 1);   // wrapped on screen
    QCOMPARE(m_form->queueLineCount(), 1);

    QVERIFY(runToDone());
    // One request with the complete target shows that the address was neither split nor cut at the
    // wrap.
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>({target}));
}

// The line may be taken in two ways: by the run itself once the typing has paused, or at once by a
// click.
void TestForm1::lineBeingTypedIsNotTakenHalfTyped_data()
{
    QTest::addColumn<bool>("pressGo");
    QTest::newRow("the typing stops") << false;
    QTest::newRow("Go! is pressed") << true;
}

void TestForm1::lineBeingTypedIsNotTakenHalfTyped()
{
    QFETCH(bool, pressGo);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    m_form->Edit1->setText(folder.path() + u'/');
    HttpServer::Response last = jpegResponse(makeJpeg());
    // The server keeps this answer back until release() is called, which holds the run on its
    // first page while the test types.
    last.held = true;
    m_server->route("/first", HttpServer::html("<img src=\"last.jpg\">"));
    m_server->route("/last.jpg", last);
    m_server->route("/second-page", HttpServer::html("<p>no pictures</p>"));
    const QString second = m_server->url(u"/second-page"_s).toString();
    m_form->Memo1->setPlainText(m_server->url(u"/first"_s).toString());
    m_form->btnFindLinks->click();
    // From here on the picture has been asked for and is waiting, so the run cannot end before it
    // is released.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequestCount(), 1, RunTimeout);

    // The next address is typed into the box while the run's last picture
    // comes, more slowly than the run's own "Go!" waits.
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    m_form->Memo1->setFocus();
    QVERIFY(m_form->Memo1->hasFocus());
    // Splits the address before "/second-page": the part ahead of it is typed in one go, the 12
    // characters after it one by one.
    const qsizetype slowly = second.indexOf(u"/second");
    QTest::keyClicks(m_form->Memo1, second.left(slowly));
    m_server->release("/last.jpg");
    // The saved file is named after its address with the colons and slashes taken out.
    const QString saved = folder.filePath(m_server->url(u"/last.jpg"_s).toString().remove(u':').remove(u'/'));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved), RunTimeout);   // the page's end is due
    // A fifth of the pause the run waits for, so each key comes well before the run could take the
    // typing as finished.
    const int pause = CaptureRun::TypingPause / 5;
    for (qsizetype typed = slowly; typed < second.size(); ++typed) {
        // Checked before each key: had the run taken the half-typed line, the box would be empty
        // or short here.
        QCOMPARE(m_form->Memo1->toPlainText(), second.left(typed));
        QTest::keyClick(m_form->Memo1, second.at(typed).toLatin1());
        QTest::qWait(pause);
    }
    // Makes sure the test proves something: 12 keys at a fifth of the pause last about 2.4 pauses,
    // so a run that measured from the first key would have taken the line too early.
    QVERIFY((second.size() - slowly) * pause > CaptureRun::TypingPause);
    QCOMPARE(m_form->Memo1->toPlainText(), second);
    // Still one page: the second has not been started while it was being typed.
    QCOMPARE(m_form->run()->summary().pages, 1);

    if (pressGo) {
        // The user's click takes the line as it stands, at once.
        m_form->btnFindLinks->click();
        QCOMPARE(m_form->Memo1->toPlainText(), QString());
    }
    QMessageBox *box = waitForMessage(m_form, RunTimeout);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Done!"_s);
    QCOMPARE(m_form->Memo1->toPlainText(), QString());
    // "/second-page" was requested under its full name and no shorter form of it was.
    QCOMPARE(sortedTargets(*m_server), QList<QByteArray>({"/first", "/last.jpg", "/second-page"}));
    QCOMPARE(m_form->run()->summary().pages, 2);
    QVERIFY(m_form->run()->summary().skipped.isEmpty());
}

void TestForm1::refusedNavigationKeepsTheLineAndTellsTheUser()
{
    // The filler alone is MaxAddressLength long, so the 18 characters before it put the address
    // over the limit.
    const QString tooLong = u"http://127.0.0.1/?"_s + QString(TInternetExplorer::MaxAddressLength, u'x');
    const QString next = m_server->url(u"/next"_s).toString();
    m_form->Memo1->setPlainText(tooLong + u'\n' + next);

    m_form->btnFindLinks->click();
    const QList<QMessageBox *> boxes = openMessageBoxes(m_form);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.constFirst()->icon(), QMessageBox::Critical);
    QVERIFY(boxes.constFirst()->width() >= captionRoom(boxes.constFirst()));
    QVERIFY2(boxes.constFirst()->text().contains(u"too long"_s), qPrintable(boxes.constFirst()->text()));
    boxes.constFirst()->button(QMessageBox::Ok)->click();
    // Both lines are still there: the refused one is not dropped, and the one after it is not
    // started.
    QCOMPARE(m_form->queueLineCount(), 2);
    QCOMPARE(m_form->Memo1->document()->firstBlock().text(), tooLong);
}

void TestForm1::browserThatCannotStartKeepsTheLineAndTellsTheUser_data()
{
    // A stand-in for the browser: a script that prints what Chromium
    // prints and ends before its first answer; none for one not installed.
    QTest::addColumn<QByteArray>("script");
    // Words the message must contain, and in the next column words it must not.
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QStringList>("untold");
    QTest::newRow("not installed") << QByteArray() << QStringList{ u"apt install chromium-headless-shell"_s }
                                   << QStringList();
    // As where the kernel gives it no user namespaces.
    QTest::newRow("no usable sandbox")
            << QByteArray("echo '[0103/152950.894806:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:130] "
                          "No usable sandbox! If this is a Debian system, please install the chromium-sandbox "
                          "package to solve this problem.' >&2\nexit 1\n")
            << QStringList{ u"could not be started"_s, u"exit code 1: No usable sandbox!"_s, u"chromium-sandbox"_s }
            << QStringList();
    // The script ends with status 0 and its last output concerns the bus. The message must say
    // that the browser quit without passing that line off as the reason.
    QTest::newRow("quits, a complaint of the bus last")
            << QByteArray("echo '[1:1:0103/1.2:ERROR:dbus/object_proxy.cc:573] Failed to call method' >&2\nexit 0\n")
            << QStringList{ u"could not be started: the browser quit"_s } << QStringList{ u"dbus"_s };
    // The shell kills itself, so the process ends by a signal and not with an exit code, which the
    // message has to tell apart.
    QTest::newRow("killed") << QByteArray("kill -KILL $$\n")
                            << QStringList{ u"could not be started: the browser was killed (SIGKILL)"_s }
                            << QStringList();
    // exec replaces the shell with sleep, so the process that was started is the one that stays
    // silent. This row takes the full 5 s.
    QTest::newRow("says nothing") << QByteArray("exec sleep 60\n")
                                  << QStringList{ u"could not be started: it did not answer within 5 s"_s }
                                  << QStringList();
}

// Points the browser at a script in a temporary folder and checks that a failed start costs the
// user nothing: same lines, no page counted, no request sent.
void TestForm1::browserThatCannotStartKeepsTheLineAndTellsTheUser()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, told);
    QFETCH(QStringList, untold);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(u"chromium-headless-shell"_s);
    if (!script.isEmpty()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script);
        // Closed before it is run: this writes out the buffer, and Linux refuses to execute a file
        // that is still open for writing.
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    } else {
        // What is missing.
        told.append(program);
    }
    const QString installed = BrowserProcess::program();
    BrowserProcess::setProgram(program);
    const auto restore = qScopeGuard([installed] { BrowserProcess::setProgram(installed); });
    const QString line = m_server->url(u"/page"_s).toString();
    m_form->Memo1->setPlainText(line + u"\n"_s + m_server->url(u"/next"_s).toString());

    // Nothing is taken: the lines stay, and Go! says why.
    m_form->btnFindLinks->click();
    // No wait is needed, since the box is already up when click() returns, even in the row that
    // uses up the whole time for an answer.
    const QList<QMessageBox *> boxes = openMessageBoxes(m_form);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.constFirst()->icon(), QMessageBox::Critical);
    const QString text = boxes.constFirst()->text();
    // as_const keeps the loop from detaching the list, which would copy it for nothing.
    for (const QString &words : std::as_const(told))
        QVERIFY2(text.contains(words), qPrintable(text));
    for (const QString &words : std::as_const(untold))
        QVERIFY2(!text.contains(words), qPrintable(text));
    boxes.constFirst()->button(QMessageBox::Ok)->click();
    QCOMPARE(m_form->queueLineCount(), 2);
    QCOMPARE(m_form->Memo1->document()->firstBlock().text(), line);
    QCOMPARE(m_form->run()->summary().pages, 0);
    QVERIFY(!m_form->internetExplorer()->isAttached());
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>());
}

// The count is the number of line breaks, plus one when text follows the last break. So "a" gives
// 0 + 1 = 1, "a\n" gives 1, and "a\n\nb" gives 2 + 1 = 3 with the blank line counted.
void TestForm1::queueLineCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("one, no break") << u"a"_s << 1;
    QTest::newRow("one with break") << u"a\n"_s << 1;
    QTest::newRow("break alone") << u"\n"_s << 1;
    QTest::newRow("two breaks") << u"\n\n"_s << 2;
    QTest::newRow("blank line inside") << u"a\n\nb"_s << 3;
}

void TestForm1::queueLineCount()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    m_form->Memo1->setPlainText(text);
    QCOMPARE(m_form->queueLineCount(), lines);
}

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included after
// it; without that the slots would have no meta-object code to be called through.
TESSAVO_GUI_TEST_MAIN(TestForm1)
#include "tst_form1.moc"
