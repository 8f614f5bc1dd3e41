#include "messageboxwatcher.h"

#include <QEvent>
#include <QMessageBox>
#include <QTimer>

MessageBoxWatcher::MessageBoxWatcher(QWidget *window, std::function<void(QMessageBox *)> opened)
    : QObject(window)
    , m_window(window)
    , m_opened(std::move(opened))
{
    window->installEventFilter(this);
}

bool MessageBoxWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // The box is still being built when it is added: look once show() is done.
    if (watched == m_window && event->type() == QEvent::ChildAdded)
        QTimer::singleShot(0, this, [this] { lookForBoxes(); });
    return false;
}

void MessageBoxWatcher::lookForBoxes()
{
    for (QMessageBox *box : m_window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            m_opened(box);
    }
}
