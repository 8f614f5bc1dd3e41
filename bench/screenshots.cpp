// Takes the README's screenshots from a real run: the window on a page of
// pictures served on the loopback address, then the window with its Done!
// box, a saved entry's tooltip and the list's context menu, each grabbed
// from the screen. Run it on an X display (docs/screenshots.sh starts a
// virtual one).
//
// tessavo_screenshots OUTPUT_FOLDER

#include "entryactions.h"
#include "httpserver.h"
#include "runtesting.h"
#include "tinternetexplorer.h"
#include "unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <cstdio>

namespace {

// A picture worth looking at in a tooltip: sky, sun, hills.
QByteArray landscape(int seed)
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor::fromHsv((200 + seed * 25) % 360, 120, 240));
    sky.setColorAt(1, QColor::fromHsv((30 + seed * 25) % 360, 90, 250));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 220, 120));
    painter.drawEllipse(QPoint(300 + seed * 150, 260), 90, 90);
    for (int hill = 0; hill < 3; ++hill) {
        painter.setBrush(QColor::fromHsv(100 + hill * 15, 150, 160 - hill * 35));
        painter.drawEllipse(QPoint(hill * 500 - 100 + seed * 60, 820 + hill * 30), 600, 260 + hill * 40);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// What is on the screen around the window, the tooltip or menu included.
void grab(const QWidget *window, const QRect &extra, const QString &path)
{
    const QRect area = window->frameGeometry().united(extra).adjusted(-8, -8, 8, 8);
    QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    std::printf("screenshots: %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    HttpServer server;
    server.listen();
    QByteArray page = "<html><body><h1>Harbour walk</h1>";
    for (int i = 0; i < 4; ++i) {
        const QByteArray name = "/photos/harbour-" + QByteArray::number(i + 1) + ".jpg";
        server.route(name, jpegResponse(landscape(i)));
        page += "<img src=\"" + name + "\">";
    }
    page += "<img src=\"/photos/harbour-5.jpg\"><img src=\"/logo.png\"></body></html>";
    server.route("/gallery.html", HttpServer::html(page));
    QTemporaryDir folder;

    TForm1 form;
    form.move(40, 40);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.Edit1->setText(folder.path() + u'/');
    form.Memo1->setPlainText(server.url(QStringLiteral("/gallery.html")).toString());
    form.btnFindLinks->click();
    QMessageBox *box = waitForMessage(&form, 60000);
    if (!box || box->text() != QLatin1String("Done!"))
        return 1;
    // The window after the run, with the whole run in the box's details.
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::ActionRole)
            button->click();
    }
    QTest::qWait(600);
    grab(&form, box->frameGeometry(), out + QStringLiteral("/window.png"));
    box->button(QMessageBox::Ok)->click();
    QTest::qWait(300);

    QListWidget *list = form.lstbxlinks;
    list->setFocus();
    list->setCurrentItem(list->item(1));
    const QPoint at = list->visualItemRect(list->item(1)).center();
    // The pointer rests on the entry, as a hover leaves it.
    QCursor::setPos(list->viewport()->mapToGlobal(at));
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    // The picture comes once made, off the GUI thread.
    if (!QTest::qWaitFor([] { return QToolTip::text().contains(QLatin1String("<img")); }, 10000))
        return 1;
    QTest::qWait(600);
    const QWidget *tip = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QTipLabel"))
            tip = top;
    }
    if (!tip)
        return 1;
    grab(&form, tip->frameGeometry(), out + QStringLiteral("/tooltip.png"));
    QToolTip::hideText();
    QTest::qWait(300);

    // The menu key on the entry: the menu comes up at it.
    QTimer::singleShot(600, &form, [&form, &out] {
        if (QWidget *menu = QApplication::activePopupWidget()) {
            grab(&form, menu->frameGeometry(), out + QStringLiteral("/contextmenu.png"));
            menu->close();
        }
    });
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
    QCoreApplication::sendEvent(list, &key);
    return 0;
}
