#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

class QWebEngineView;

// Shows a loaded page the whole of itself, as a person scrolling through it
// would, so that its own scripts put in the pictures it defers until seen;
// then waits for it to settle. The view it uses never appears on screen.
//
// The view is shown (which makes the page visible and run its frames),
// grown to the document's height but for a few pixels, which are scrolled
// (the rest of a taller document one screen at a time);
// settled() follows once no image element has been added or given another
// address, and nothing has been scrolled, for QuietMs, or after CapMs
// whatever the page is doing.
class PageReveal : public QObject
{
    Q_OBJECT
public:
    // Every page sees the window of a desktop browser, revealed or not: a
    // 1280 x 800 viewport at a device pixel ratio of 1. A page's loaders
    // size the pictures they ask for by it, so a smaller one would list
    // smaller pictures.
    static constexpr int ViewportWidth = 1280;
    static constexpr int ViewportHeight = 800;
    // Taller documents are scrolled through rather than shown whole. Each
    // frame of the view is drawn whole and held in the program's memory, in
    // several copies on its way: 1280 x 3072 is 15 MB a copy, 16384 was 80.
    static constexpr int MaxViewportHeight = 3072;
    // Longer than the 150 ms that loaders often wait after the last scroll.
    static constexpr int QuietMs = 250;
    static constexpr int CapMs = 3000;

    explicit PageReveal(QWebEngineView *view, QObject *parent = nullptr);
    ~PageReveal() override;

    // Emits settled() once, later.
    void start();
    // Puts the view back out of use: hidden, at its resting size.
    void stop();

    // Sets a view to its resting size, the desktop window's.
    static void prepareView(QWebEngineView *view);

Q_SIGNALS:
    void settled();

private:
    void poll(int scrollY = -1);
    void stepArrived(const QVariant &result);
    void finish();
    void growTo(int cssHeight);
    void show();

    QPointer<QWebEngineView> m_view;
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
    bool m_stopped = false;    // the view put back
};
