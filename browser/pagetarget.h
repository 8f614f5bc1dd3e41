#pragma once

#include "scanpage.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class BrowserContext;
class BrowserProcess;
class DevToolsSession;
struct DevToolsReply;
class PageReveal;
class PageSettle;

// A ScanPage on the browser: one page target, driven over its own flat
// session, with the scripts a scan needs. Every page sees the window of a
// desktop browser: a 1280 x 800 viewport at a device pixel ratio of 1,
// taller only while it is revealed.
//
// What a page may not do it cannot: every dialog is answered as a user who
// says no (a page that asks before it is left is left), and what a scan
// never uses (fonts, sound and video, prefetches, pings, reports) is not
// fetched. The browser makes no window a page opens and writes no download.
class PageTarget : public QObject, public ScanPage
{
    Q_OBJECT
public:
    // A page loaders size their pictures by.
    static constexpr int ViewportWidth = 1280;
    static constexpr int ViewportHeight = 800;

    // Its target is made in context, or in the browser's own without one.
    PageTarget(BrowserProcess *browser, BrowserContext *context, Events *events, QObject *parent = nullptr);
    ~PageTarget() override;

    void load(quint64 ticket, const QUrl &url) override;
    void stopLoading() override;
    void interrupt() override;
    QString documentLoader() const override { return m_documentLoader; }
    QUrl documentUrl() const override { return m_documentUrl; }
    void askSnapshot(quint64 ticket, bool mayDefer) override;
    void startSettle(quint64 ticket, int boundMs) override;
    void endSettle() override;
    void startReveal(quint64 ticket) override;
    void endReveal() override;
    void replace() override;
    void close() override;
    qint64 heapBytes() const override { return m_heapBytes; }

    // Runs script in the scan's own script world of the document held,
    // where page scripts cannot see or alter it; a promise is waited for.
    // done gets its value, or an invalid QVariant when it had none (no
    // document, an error), from the event loop, and only while receiver lives.
    void evaluate(const QString &script, QObject *receiver, std::function<void(const QVariant &result)> done);
    // The viewport's height in CSS pixels, its width the desktop window's.
    void setViewportHeight(int height);
    // Its target's id once it has one, for tests.
    QString targetId() const { return m_targetId; }

private:
    void open();
    void create(const QString &contextId);
    // Sends a command of its session; done hears the answer unless the
    // target or the browser has ended meanwhile, whose end is told once, by
    // processEnded().
    void command(const QString &method, const QJsonObject &params, std::function<void(const DevToolsReply &reply)> done);
    void askHeapUsage();
    bool browserGone() const;
    void crashed();
    // Runs step once the target is ready for commands: at once, or then.
    void whenReady(std::function<void()> step);
    void attached(const QString &sessionId);
    void setUp(const QString &method, const QJsonObject &params);
    void introduce();
    void pageEvent(const QString &method, const QJsonObject &params);
    void ended(const QString &why);
    void askWorld();
    void evaluateIn(int context, const QString &script, const QPointer<QObject> &receiver,
                    std::function<void(const QVariant &result)> done);
    void reportLoadEnded();
    static QString snapshotExpression(bool mayDefer);
    // The snapshot's first answer: true for a page that may defer, or its
    // first piece.
    void snapshotStarted(quint64 ticket, const QVariant &answer);
    // Asks for the snapshot's next piece while one is due, then answers
    // ticket with them all.
    void readSnapshot(quint64 ticket, const QVariant &answer, QStringList pieces);

    QPointer<BrowserProcess> m_browser;
    QPointer<BrowserContext> m_context;
    Events *m_events;
    QString m_targetId;
    QPointer<QObject> m_target;      // lives as long as the target: the context of what it answers
    QPointer<DevToolsSession> m_session;
    QList<std::function<void()>> m_waiting;   // until the session is ready
    int m_settingUp = 0;              // commands of its set-up not yet answered
    bool m_introduced = false;        // its User-Agent set
    bool m_ready = false;
    bool m_ended = false;
    bool m_crashed = false;           // until a fresh target replaces the crashed one
    quint64 m_loadTicket = 0;         // of the newest load asked

    // The main frame: the document it holds and what it is doing.
    QString m_documentLoader;
    QUrl m_documentUrl;
    std::optional<int> m_world;      // our script world's context in the document held
    bool m_worldAsked = false;       // for the document held, not yet answered
    QList<std::function<void(std::optional<int> world)>> m_worldWaiting;
    QString m_newestLoader;          // of the newest load that started
    QString m_loadedLoader;          // of the newest load event
    bool m_stoppedLoading = false;   // since it last started
    bool m_refreshDue = false;       // a navigation it has set for now
    QString m_reportedLoader;        // whose end was told
    qint64 m_heapBytes = 0;          // its heaps' when the last load ended

    QPointer<PageReveal> m_reveal;
    quint64 m_snapshotTicket = 0;    // of the snapshot asked for last
    PageSettle *m_settle;             // follows the page's requests from its start
    quint64 m_settleTicket = 0;
    QVariant m_settledScan;           // taken as the page settled, while it tells so
    bool m_settledScanMayDefer = true;
};
