#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QWidget>

// The message boxes a window has open right now.
inline QList<QMessageBox *> openMessageBoxes(const QWidget *owner)
{
    QList<QMessageBox *> open;
    for (QMessageBox *box : owner->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            open.append(box);
    }
    return open;
}
