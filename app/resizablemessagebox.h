#pragma once

#include <QMessageBox>

// A message box the user can make larger by its corner, its details with
// it: a long list of details then shows more than a handful of lines at a
// time, and scrolls for the rest. Shown, the details open at a size that
// shows them, as far as the screen has room; whatever size the box has
// with its details shown and hidden is kept when they are toggled, the
// width for both. Otherwise a QMessageBox as any other.
class ResizableMessageBox : public QMessageBox
{
public:
    ResizableMessageBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons,
                        QWidget *parent);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // After the box has fixed its own size: the size it had in this state.
    void restoreSize();
    // Room for the details' lines, up to three quarters of the screen.
    QSize sizeShowingDetails() const;
    bool detailsShown() const;

    int m_width = 0;               // 0: as the box chose
    int m_heightWithDetails = 0;
    int m_heightWithout = 0;
    bool m_restoring = false;      // a restoreSize() is on its way
};
