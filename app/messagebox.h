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

// Makes a message box at least captionWidth() wide whenever it sizes itself.
void widenForCaption(QMessageBox *box);

// A modal box with the application title as caption, centred on the screen,
// with details behind "Show Details..." when there are any; a box with
// details can be made larger, and they scroll. It does not block
// the caller, so a run that ends in it leaves no nested event loop behind.
QMessageBox *showModalBox(QWidget *owner, QMessageBox::Icon icon, const QString &text,
                          const QString &details = QString());
