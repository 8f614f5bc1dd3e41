#include "resizablemessagebox.h"

#include "messagebox.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

// The lines measured for the width the details open at: those a box of
// the screen's height could show, not every line of a run.
constexpr int MeasuredLines = 200;

} // namespace

ResizableMessageBox::ResizableMessageBox(Icon icon, const QString &title, const QString &text,
                                         StandardButtons buttons, QWidget *parent)
    : QMessageBox(icon, title, text, buttons, parent)
{
    setSizeGripEnabled(true);
}

bool ResizableMessageBox::detailsShown() const
{
    const auto *details = findChild<QTextEdit *>();
    return details && !details->isHidden() && !details->parentWidget()->isHidden();
}

bool ResizableMessageBox::event(QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete)
        return QMessageBox::event(event);   // the box is gone after it
    const bool handled = QMessageBox::event(event);
    // A message box fixes its size each time it lays itself out: when
    // shown, when its details are shown or hidden, and when its contents
    // change. Once that is over, the box gets the size it had.
    if (minimumSize() != maximumSize())
        return handled;
    fitLongWordsOnScreen(this);
    if (!m_restoring) {
        m_restoring = true;
        QMetaObject::invokeMethod(this, &ResizableMessageBox::restoreSize, Qt::QueuedConnection);
    }
    return handled;
}

void ResizableMessageBox::resizeEvent(QResizeEvent *event)
{
    QMessageBox::resizeEvent(event);
    // The user's size, or the one restored; not the box's own fixed one.
    if (minimumSize() == maximumSize())
        return;
    m_width = width();
    (detailsShown() ? m_heightWithDetails : m_heightWithout) = height();
}

void ResizableMessageBox::restoreSize()
{
    m_restoring = false;
    // The size the box chose stays the least; the most is lifted, and the
    // details, which a message box fixes to 100 pixels, take the room added.
    constexpr int Unbounded = QWIDGETSIZE_MAX;
    setMaximumSize(Unbounded, Unbounded);
    if (auto *details = findChild<QTextEdit *>(); details && details->maximumHeight() != Unbounded) {
        details->setMaximumHeight(Unbounded);
        details->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    const bool shown = detailsShown();
    QSize wanted(m_width > 0 ? m_width : width(), shown ? m_heightWithDetails : m_heightWithout);
    if (shown && wanted.height() == 0)
        wanted = wanted.expandedTo(sizeShowingDetails());
    wanted = wanted.expandedTo(minimumSize());
    if (wanted == size()) {
        m_width = width();
        (shown ? m_heightWithDetails : m_heightWithout) = height();
        return;
    }
    // Grown about its centre, and kept on the screen.
    QRect frame = frameGeometry();
    const QPoint centre = frame.center();
    frame.setSize(frame.size() + wanted - size());
    frame.moveCenter(centre);
    if (const QScreen *room = screen()) {
        const QRect area = room->availableGeometry();
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    }
    resize(wanted);
    move(frame.topLeft());
}

QSize ResizableMessageBox::sizeShowingDetails() const
{
    const auto *details = findChild<QTextEdit *>();
    if (!details)
        return size();
    const QString text = details->toPlainText();
    const QFontMetrics metrics(details->font());
    QList<int> advances;
    qsizetype lines = 0;
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        if (lines++ < MeasuredLines)
            advances.append(metrics.horizontalAdvance(line.toString()));
    }
    const int widest = advances.isEmpty() ? 0 : *std::max_element(advances.cbegin(), advances.cend());
    // The frame and the document's margins around the lines, and beside them a scroll bar.
    const int around = 2 * details->frameWidth() + 2 * int(std::ceil(details->document()->documentMargin()));
    const int besideLines = width() - details->width() + around + details->verticalScrollBar()->sizeHint().width();
    const QSize most = screen() ? screen()->availableGeometry().size() * 3 / 4 : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const int wantedWidth = std::min(besideLines + widest, most.width());
    // A line wider than that wraps onto more.
    const int room = std::max(1, wantedWidth - besideLines);
    qsizetype shownLines = lines - advances.size();
    for (const int advance : std::as_const(advances))
        shownLines += std::max(1, (advance + room - 1) / room);
    const QSize wanted(wantedWidth, height() - details->height() + int(shownLines) * metrics.lineSpacing() + around);
    return wanted.boundedTo(most);
}
