#pragma once

#include "htmldocument.h"
#include "scanpage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

// One hidden page and its scan. Every load() is answered by one scanned(),
// unless stop() or a newer load() comes first. A loaded page first settles:
// the scan waits while the page's own work that can still add pictures goes
// on, and again after a reveal, which may start more. A page that may defer
// pictures until they are seen is first shown the whole of itself and
// given a bounded time to settle, so the snapshot holds the addresses its
// own scripts put in.
//
// A page's turn, from load() to scanned(), its own navigations, its
// settling, the reveal and the snapshot included, lasts turnLimitMs at most. Then the page is
// stopped, whatever script it runs is ended, and the document it holds is
// scanned as it stands; a page that gives no answer within answerGraceMs
// more is answered without images, and its hidden page replaced.
//
// The scanner is in one state at a time; "owed" states owe the newest
// load() a scanned(). Each event does what the table says; "-" leaves the
// state as it is and does nothing. The page's answers come back with the
// ticket they were asked with, its loads with their loader: an answer with
// another ticket, or the end of a load that is not the newest, is stale and
// ignored. The clock runs in owed states.
//
// | state            | owed | navigated                      | load started    | load ended      | settled          | snapshot answered                 | reveal settled   | clock runs out          |
// |------------------|------|--------------------------------|-----------------|-----------------|------------------|-----------------------------------|------------------|-------------------------|
// | Idle             | no   | -                              | -               | -               | -                | -                                 | -                |                         |
// | Navigating       | yes  | a document comes: Loading;     | -               | -               | -                | -                                 | -                | Overtime                |
// |                  |      | none: Scanning; nothing to     |                 |                 |                  |                                   |                  |                         |
// |                  |      | show: scanned, Idle            |                 |                 |                  |                                   |                  |                         |
// | Loading          | yes  | -                              | Loading (newer) | newest: Settling| -                | -                                 | -                | Overtime                |
// | Settling         | yes  | -                              | Loading (newer) | -               | Scanning         | -                                 | -                | Overtime                |
// | Scanning         | yes  | -                              | Loading (newer) | -               | -                | may defer: Revealing; else scanned| -                | Overtime                |
// | Revealing        | yes  | -                              | Loading (newer) | -               | -                | -                                 | SettlingRevealed | Overtime                |
// | SettlingRevealed | yes  | -                              | Loading (newer) | -               | ScanningRevealed | -                                 | -                | Overtime                |
// | ScanningRevealed | yes  | -                              | Loading (newer) | -               | -                | scanned, Idle                     | -                | Overtime                |
// | Overtime         | yes  | -                              | stop it         | -               | -                | scanned as it stood, Idle         | -                | no answer               |
//
// In every state load() starts a new turn (Navigating) and stop() forgets
// what is owed (Idle), stopping what the page still loads. A page process
// that ends answers what is owed as a page that failed to load, with no
// images; Idle. Overtime: the page is stopped and its script ended, then
// the document it holds is scanned without a reveal, if this turn brought
// it, and asked again while the answer is no snapshot (the page between
// two documents); a turn that brought no document is answered with no
// images at once, as a page that did not load in time. "No answer": the
// page is replaced and the load answered with no images, as a page that
// failed to load; Idle. Before Overtime, an answer that is no snapshot
// fails its page so too: none is left unscanned.
class PageScanner : public QObject, private ScanPage::Events
{
    Q_OBJECT
public:
    enum class State { Idle, Navigating, Loading, Settling, Scanning, Revealing, SettlingRevealed, ScanningRevealed, Overtime };
    // A page that never goes quiet is scanned this long after the turn's
    // first load ended, however often it moves on since; after a reveal, it
    // is given this long at least for what the reveal started.
    static constexpr int SettleBoundMs = 5000;
    static constexpr int RevealedSettleMs = 1000;

    PageScanner(int turnLimitMs, int answerGraceMs, QObject *parent = nullptr);
    ~PageScanner() override;

    // The page it scans, made with events() to report to.
    void setPage(std::unique_ptr<ScanPage> page);
    ScanPage::Events *events() { return this; }
    ScanPage *page() const { return m_page.get(); }

    void load(const QUrl &url);
    void stop();
    // The loads asked of its page since it was made; renew() makes it anew.
    int loads() const { return m_loads; }
    void renew();
    // Forgets what is owed and closes its page for good.
    void close();

    State state() const { return m_state; }
    bool isScanning() const { return m_state != State::Idle; }
    // Whether url would stay in the document now shown (another #fragment
    // of it, or a javascript: address run in it): no load of its own.
    bool staysInDocument(const QUrl &url) const;
    static bool isFragmentOf(const QUrl &url, const QUrl &page);
    static bool isScript(const QUrl &url);
    // The address of the document the page holds, and the one asked for last.
    QUrl pageUrl() const;
    QUrl requestedUrl() const { return m_requested; }
    // The answer to the last load, once scanned(): every page is answered
    // with a document, one that failed to load or be read with why.
    const std::optional<HtmlDocument> &document() const { return m_document; }

    // Whether the load asked for last is under way: the browser has
    // started it, or answered it.
    bool isUnderWay() const { return m_state != State::Navigating || m_underWay; }

Q_SIGNALS:
    void scanned();
    // isUnderWay() has become true.
    void underWay();

private:
    // ScanPage::Events
    void navigated(quint64 ticket, const ScanPage::Navigation &navigation) override;
    void loadStarted(const QString &loader) override;
    void loadEnded(const QString &loader) override;
    void processEnded(const QString &why) override;
    void snapshotAnswered(quint64 ticket, const QVariant &result) override;
    void revealSettled(quint64 ticket) override;
    void settled(quint64 ticket) override;

    void enter(State state);
    void follow(const QString &loader);
    void settle();
    // How long the settle starting now may wait, atLeastMs at least.
    int settleBound(int atLeastMs);
    void scan();
    void clockRanOut();
    void askAsItStands();
    // Why a document scanned past the turn's limit is not all it might be.
    QString overtimeNote() const;
    void complete(HtmlDocument document);
    // The address asked for, without images: nothing came of it, for why.
    void completeEmpty(const QString &why);

    std::unique_ptr<ScanPage> m_page;
    State m_state = State::Idle;
    quint64 m_ticket = 0;           // of the state entered last: its asks
    int m_loads = 0;
    QUrl m_requested;               // by the newest load()
    QStringList m_loaders;          // of this turn's documents: the one asked for, then the page's own
    QString m_loadFailure;          // of this turn's load, if it failed
    bool m_underWay = false;        // Navigating: the browser has started a load since
    QElapsedTimer m_settling;       // since this turn's first settle started
    QTimer m_clock;                 // the turn's limit, then the grace for an answer
    const int m_turnLimitMs;
    const int m_answerGraceMs;
    std::optional<HtmlDocument> m_document;
};
