#include "resizablemessagebox.h"

#include <QEvent>
#include <QTextEdit>

ResizableMessageBox::ResizableMessageBox(Icon icon, const QString &title, const QString &text,
                                         StandardButtons buttons, QWidget *parent)
    : QMessageBox(icon, title, text, buttons, parent)
{
    setSizeGripEnabled(true);
}

bool ResizableMessageBox::event(QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete)
        return QMessageBox::event(event);   // the box is gone after it
    const bool handled = QMessageBox::event(event);
    // A message box fixes its size each time it lays itself out (when shown,
    // and when its details are shown or hidden, which resizes it), and its
    // details to 100 pixels. The size it chooses stays the least; the most
    // is lifted, and the room the user adds goes to the details.
    constexpr int Unbounded = QWIDGETSIZE_MAX;
    if (maximumWidth() != Unbounded || maximumHeight() != Unbounded)
        setMaximumSize(Unbounded, Unbounded);
    if (auto *details = findChild<QTextEdit *>(); details && details->maximumHeight() != Unbounded) {
        details->setMaximumHeight(Unbounded);
        details->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    return handled;
}
