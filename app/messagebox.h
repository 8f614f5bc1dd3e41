#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The program file's name up to its first ".", every character after the
// first in lower case: "tessavo" gives "tessavo". The caption of the
// program's message boxes.
QString applicationTitle();
QString applicationTitleFor(const QString &programFileName);

// The width a window needs for the window manager to show its caption whole:
// the caption in the title bar's font, in bold as many themes draw it, and
// room for the window's icon and three buttons, each a square as tall as a
// title bar, with half a square of margin either side. At most the screen's width.
int captionWidth(const QWidget *window);

// Makes a message box at least captionWidth() wide whenever it sizes itself,
// and wide enough for its informative text to fit on one line, within the
// screen's width.
void widenForCaption(QMessageBox *box);

// Lets a word too long for a line of the box (a folder, an address) break
// where it reaches the box's edge, in the box's text and its summary; and
// the box, if it has fixed its size, no wider than its frame leaves room for
// on the screen, and as high as its lines then take. For after each time
// the box has laid itself out.
void fitLongWordsOnScreen(QMessageBox *box);

// A modal box with the application title as caption, not shown yet, for
// showModal(). Its texts are plain text, never markup; text, a message
// that may quote what a page or a server wrote, is shown as shownText()
// shows one. The summary, one line under text, is what a screen reader
// hears of the box besides text; details go behind "Show Details...", in
// a box that can be made larger, where they scroll.
QMessageBox *makeModalBox(QWidget *owner, QMessageBox::Icon icon, const QString &text,
                          const QString &details = QString(), const QString &summary = QString());

// Shows a box of makeModalBox(), centred on the screen. It does not block
// the caller, so a run that ends in it leaves no nested event loop behind;
// the box goes when it is closed.
QMessageBox *showModal(QMessageBox *box);

// makeModalBox(), then showModal().
QMessageBox *showModalBox(QWidget *owner, QMessageBox::Icon icon, const QString &text,
                          const QString &details = QString(), const QString &summary = QString());
