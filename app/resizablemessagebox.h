#pragma once

#include <QMessageBox>

// A message box the user can make larger by its corner, its details with
// it: a long list of details then shows more than a handful of lines at a
// time, and scrolls for the rest. Otherwise a QMessageBox as any other.
class ResizableMessageBox : public QMessageBox
{
public:
    ResizableMessageBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons,
                        QWidget *parent);

protected:
    bool event(QEvent *event) override;
};
