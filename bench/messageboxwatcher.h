#pragma once

#include <QObject>

#include <functional>

class QMessageBox;
class QWidget;

// Calls back with each message box a window opens, once it is on screen:
// how a driver sees a run end ("Done!", or a failed save).
class MessageBoxWatcher : public QObject
{
public:
    MessageBoxWatcher(QWidget *window, std::function<void(QMessageBox *)> opened);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void lookForBoxes();

    QWidget *m_window;
    std::function<void(QMessageBox *)> m_opened;
};
