#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

class PageTarget;

// Shows a loaded page the whole of itself, as a person scrolling through it
// would, so that its own scripts put in the pictures it defers until seen;
// then waits for it to settle.
//
// The viewport is grown to the document's height but for a few pixels,
// which are scrolled (the rest of a taller document one screen at a time);
// settled() follows once no image element has been added or given another
// address, and nothing has been scrolled, for QuietMs, or after CapMs
// whatever the page is doing.
class PageReveal : public QObject
{
    Q_OBJECT
public:
    // Taller documents are scrolled through rather than shown whole: each
    // frame of a taller viewport costs the page process more memory and time.
    static constexpr int MaxViewportHeight = 3072;
    // Longer than the 150 ms that loaders often wait after the last scroll.
    static constexpr int QuietMs = 250;
    static constexpr int CapMs = 3000;

    explicit PageReveal(PageTarget *page, QObject *parent = nullptr);
    ~PageReveal() override;

    // Emits settled() once, later.
    void start();
    // Gives the page the desktop window's size back.
    void stop();

Q_SIGNALS:
    void settled();

private:
    void poll(int scrollY = -1);
    void stepArrived(const QVariant &result);
    void finish();
    void growTo(int cssHeight);

    QPointer<PageTarget> m_page;
    QTimer m_cap;
    QTimer m_next;
    QElapsedTimer m_sinceAction;   // since the last grow or scroll
    int m_expectedHeight = 0;      // the viewport height the last grow asked for
    // The page's resize and scroll events: how many it had, and had before
    // the last grow or scroll that moved it, whose event must come.
    int m_resizes = 0;
    int m_resizesBefore = -1;
    int m_scrollsBefore = -1;
    int m_scrollY = 0;
    bool m_scrollAsked = false;
    int m_lastOverflow = -1;       // document height beyond the viewport at the last grow
    int m_grows = 0;
    int m_scrolls = 0;
    bool m_pending = false;
    bool m_done = false;       // settled() sent, or stopped
    bool m_stopped = false;    // the viewport given back
};
