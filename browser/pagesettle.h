#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

class PageTarget;

// Tells when a loaded page's own work that can still add pictures has gone
// quiet: none of its requests for documents of its frames, scripts or data
// is in flight, none of the timers it set falls due within HorizonMs of its
// load event (but for those that IdleRounds rounds of timer callbacks in a
// row led to, changing nothing), none of the animation frames it asked for
// by then is still to come, and for QuietMs nothing of that has ended and no
// image element has changed. Beacons, pings, reports and what the page never fetches are no
// such work; nor are streams that never end (sockets, event streams).
//
// A page with nothing pending settles at its first step; one that never goes
// quiet, at the bound it was started with.
class PageSettle : public QObject
{
    Q_OBJECT
public:
    // Longer than it takes a script to act on an answer, or a framework to
    // render in its next frame, on a busy machine.
    static constexpr int QuietMs = 50;
    static constexpr int HorizonMs = 2000;
    // Rounds of timer callbacks in a row that changed no image element and
    // no request before a timer they set is no longer waited for: a staged
    // start of two timers is waited for, a fade-in that ticks on is not.
    static constexpr int IdleRounds = 2;

    explicit PageSettle(PageTarget *page, QObject *parent = nullptr);

    // The page's events, from its document's start: its requests and loads.
    void pageEvent(const QString &method, const QJsonObject &params);
    // Emits settled() once, later, unless stop() comes first: once the page
    // is quiet, or boundMs after the start at most; with the value of scan,
    // an expression for the scan's own world, when the look that found the
    // page quiet took it (else an invalid QVariant).
    void start(const QString &scan, int boundMs);
    void stop();
    // Forgets the page's requests: its target is gone.
    void reset();

    // What the last settle waited on, in the order first seen: "requests",
    // "timers", "frames", "images", "answers" (the quiet after a request).
    // Empty when the page was quiet at once.
    QStringList waitedOn() const { return m_waitedOn; }

Q_SIGNALS:
    void settled(const QVariant &scan);

private:
    void step();
    void stepArrived(const QVariant &result);
    void waitOn(const QString &what);
    void finish(const char *why, const QVariant &scan = QVariant());
    bool networkQuiet() const;

    QPointer<PageTarget> m_page;
    QHash<QString, QString> m_inFlight;   // request id -> resource type
    bool m_loaded = false;                // the main frame's document has had its load event
    QElapsedTimer m_sinceEnd;             // since the last request that counts ended
    QElapsedTimer m_sinceStart;
    QTimer m_next;
    QString m_scan;
    int m_boundMs = 0;
    bool m_running = false;
    int m_generation = 0;                 // of the settle started last
    bool m_pending = false;               // a step asked, not yet answered
    bool m_askedQuiet = false;            // the network was quiet when it was asked
    QStringList m_waitedOn;
};
