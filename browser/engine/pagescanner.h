#pragma once

#include "htmldocument.h"
#include "scanpage.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

// One hidden page and its scan. Every load() is answered by one scanned()
// on the GUI thread, unless stop() comes first; loads overtaken by a newer
// one are answered once, with the newest. A page that may defer pictures
// until they are seen is first shown the whole of itself and given a
// bounded time to settle, so the snapshot holds the addresses its own
// scripts put in.
//
// A page's turn, from load() to scanned(), its own navigations, the reveal
// and the snapshot included, lasts turnLimitMs at most. Then the page is
// stopped and the document it holds is scanned as it stands; a page that
// gives no answer within answerGraceMs more (a script that never yields)
// is answered without its document, and its hidden page replaced, its
// process ended, so that no later page lands in it.
//
// The scanner is in one state at a time. "Owed" states owe the newest
// load() a scanned(); the others owe nothing. Each event does what the
// table says; "-" leaves the state as it is and does nothing. The engine
// reports a load's start and end; a snapshot's answer and a reveal's end
// come back with the ticket they were asked with, and one with another
// ticket is stale and ignored. The clock runs in owed states: the turn's
// limit, then in the two Overtime states the grace for an answer.
//
// | state            | owed | load(url)           | stop()            | load started     | load ended          | clock runs out             | other                               |
// |------------------|------|---------------------|-------------------|------------------|---------------------|----------------------------|-------------------------------------|
// | Idle             | no   | jump* or Asked      | -                 | Stray            | -                   |                            |                                     |
// | Stray            | no   | Loading (the newer) | stop it: Stopping | -                | Idle                |                            |                                     |
// | Asked            | yes  | Asked (the newer)   | Idle              | Loading          | Scanning            | stop it: OvertimeStopping  |                                     |
// | Loading          | yes  | Loading (the newer) | stop it: Stopping | -                | Scanning            | stop it: OvertimeStopping  |                                     |
// | Scanning         | yes  | jump* or Asked      | Idle              | Loading          | -                   | stop it: Overtime          | answer: Revealing, or scanned: Idle |
// | Revealing        | yes  | jump* or Asked      | Idle              | Loading          | -                   | stop it: Overtime          | settled: ScanningRevealed           |
// | ScanningRevealed | yes  | jump* or Asked      | Idle              | Loading          | -                   | stop it: Overtime          | answer: scanned, Idle               |
// | Stopping         | no   | StoppingForLoad     | -                 | -                | Idle                |                            |                                     |
// | StoppingForLoad  | yes  | StoppingForLoad     | Stopping          | -                | AfterStop           | OvertimeStopping           |                                     |
// | AfterStop        | yes  | jump* or Asked      | Idle              | -                | -                   | grace: -                   | its turn: the load held, Asked      |
// | Failing          | yes  | jump* or Asked      | Idle              | Loading          | -                   | grace: -                   | its turn: scanned, failed: Idle     |
// | OvertimeStopping | yes  | StoppingForLoad     | Stopping          | -                | Overtime            | no answer                  |                                     |
// | Overtime         | yes  | jump* or Asked      | Idle              | stop it          | asked again         | no answer                  | answer: scanned as it stood, Idle   |
//
// * An address that stays in the document held (another #fragment of it, a
//   javascript: address) loads nothing the engine tells of: it is scanned
//   at once (Scanning), under the address asked for. A revealed page is
//   scanned while still shown, and hidden when it has been. In Overtime the
//   snapshot is asked without a reveal, and asked again while the engine
//   drops it (the page between two documents). "No answer": the page
//   is replaced and the load answered with no images, as a page that failed
//   to load; Idle. A page process that ends puts every owed state into
//   Failing, and the others into Idle; one ended for another page that did not
//   answer answers as a page that failed to load, with no images. A state's
//   snapshot is asked, the held load started and a failure answered from
//   the event loop ("its turn"), never inside the engine's report: a load
//   asked for while the engine still reports the one stopped is merged with
//   it by the engine, which may then report neither.
class PageScanner : public QObject, private ScanPage::Events
{
    Q_OBJECT
public:
    enum class State {
        Idle, Stray, Asked, Loading, Scanning, Revealing, ScanningRevealed, Stopping, StoppingForLoad, AfterStop, Failing,
        OvertimeStopping, Overtime
    };

    PageScanner(int turnLimitMs, int answerGraceMs, QObject *parent = nullptr);
    ~PageScanner() override;

    // The page it scans, made with events() to report to.
    void setPage(std::unique_ptr<ScanPage> page);
    ScanPage::Events *events() { return this; }

    void load(const QUrl &url);
    // Whatever is owed is forgotten, and what the page was loading stops.
    void stop();

    State state() const { return m_state; }
    // Whether url would stay in the document now shown (another #fragment
    // of it, or a javascript: address run in it): no load, a scan at once.
    bool staysInDocument(const QUrl &url) const;
    // Another part of the document at page, reached without a load.
    static bool isFragmentOf(const QUrl &url, const QUrl &page);
    // A javascript: address, run in the document it is given to.
    static bool isScript(const QUrl &url);
    bool isScanning() const;
    // The address of the document the page holds, not of one still coming.
    QUrl pageUrl() const;
    // The answer to the last load, once scanned(): a document, or none and why.
    const std::optional<HtmlDocument> &document() const { return m_document; }
    QString errorString() const { return m_error; }

    void setLoadImages(bool load);

Q_SIGNALS:
    void scanned();

private:
    // ScanPage::Events
    void loadStarted() override;
    void loadEnded(const QString &failure) override;
    void processEnded(const QString &why, bool forAnotherPage) override;
    void snapshotAnswered(quint64 ticket, const QVariant &result) override;
    void revealSettled(quint64 ticket) override;

    bool engineIdle() const;
    void begin(const QUrl &url);
    void startLoad(const QUrl &url);
    void clockRanOut();
    void overtime(State state);
    void haltPage();
    void giveUp();
    void enter(State state);
    // Runs step from the event loop, unless the state has changed by then.
    void inTurn(void (PageScanner::*step)());
    void askSnapshot();
    // Why a document scanned past the turn's limit is not all it might be.
    QString overtimeNote() const;
    void startHeldLoad();
    void fail();
    void complete(std::optional<HtmlDocument> document, const QString &error = QString());

    std::unique_ptr<ScanPage> m_page;
    State m_state = State::Idle;
    quint64 m_ticket = 0;                  // of the state entered last: its asks and turns
    QUrl m_requested;                      // by the newest load()
    QUrl m_held;                           // StoppingForLoad, AfterStop: the load that waits
    std::optional<QUrl> m_jumpedTo;        // Scanning after a jump: the address scanned under
    std::optional<ScanPage::Committed> m_beforeLoad;   // as the newest load found the page
    QString m_loadFailure;                 // of the load ended last, if it failed
    QString m_failure;                     // Failing: why
    bool m_endedForAnother = false;        // Failing: the process was ended for another page
    QTimer m_clock;                        // the turn's limit, then the grace for an answer
    const int m_turnLimitMs;
    const int m_answerGraceMs;
    std::optional<HtmlDocument> m_document;
    QString m_error;
};
