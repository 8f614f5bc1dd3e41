#pragma once

#include "capturejob.h"
#include "htmldocument.h"
#include "retryrule.h"
#include "runprogress.h"
#include "runsummary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class HttpClient;
class PageBrowser;
class QTimer;
class RunWindow;
class TransferSlots;

// One run over the window's queue of page addresses, by the rules of the
// designed chain: "Go!" takes the head line and has the browser load it;
// its document complete takes the page (the list shows its image
// addresses) and its pictures are downloaded, checked and saved; then the
// run clicks "Go!" itself, until the queue is empty and it says "Done!".
// No widget here: the window is a RunWindow, the browser a PageBrowser.
//
// The run is in one state at a time; each event it is told of does what the
// table says, and nothing in any other state:
//
// | state              | "Go!"                              | document complete          | job finished | save failed        |
// |--------------------|------------------------------------|----------------------------|--------------|--------------------|
// | Idle               | new counts; take the head line     | -                          | -            | -                  |
// | Waiting            | take the head line                 | take the page: Capturing,  | -            | PausedAwaitingScan |
// |                    |                                    | or Paused without document |              |                    |
// | Capturing          | take the head line                 | -                          | click "Go!"* | Paused             |
// | Paused             | take the head line                 | -                          | -            | -                  |
// | PausedAwaitingScan | Waiting                            | PausedHoldingScan          | -            | -                  |
// | PausedHoldingScan  | take the page held: Capturing,     | -                          | -            | -                  |
// |                    | or Paused without document         |                            |              |                    |
//
// * Not while the user is typing the head line (it holds the text cursor
// and changed less than TypingPause ago): the run's own click waits until
// the typing stops. The user's "Go!" takes the line as it stands.
//
// New counts also ask anew every host that could not be reached in the run
// before. Taking the head line: with no line, "Done!" and Idle; a line the browser
// refuses stays, with a message, the state as it was; otherwise the line
// leaves the queue, and Waiting. In Waiting the job of the page taken before
// may still run: its finish advances nothing, a failed save pauses.
//
// The run accounts for everything it is given (RunSummary): a page taken
// whose scan never comes because "Go!" moved on is skipped; a page that
// loaded with a failure, or could not be scanned, failed; a job that stops
// before its end (a newer page, "Done!", a pause) names each picture whose
// turn had not come. "Done!" comes with nothing of the run still coming:
// the job of the page taken last stops then.
//
// Pages ahead: after a line is taken, and again once its pictures start,
// the browser prepares the next lines. While the run waits for a page's scan
// or downloads its pictures, the pictures of the prepared pages scanned so
// far are fetched ahead, page by page in their order, up to
// MaxPicturesAhead of them (one page at least), each behind the pictures of
// the page being saved. A page's job is adopted when that page is taken only
// if its address, its image addresses and the folder are unchanged, and
// dropped otherwise. A pause, an error or "Done!" drops what is prepared or
// fetched ahead.
class CaptureRun : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Waiting, Capturing, Paused, PausedAwaitingScan, PausedHoldingScan };
    // A head line changed less than this long ago (ms) is still being typed.
    static constexpr int TypingPause = 1500;
    // Pictures of the pages after the one taken fetched ahead at most: each
    // waits in an open temporary file until its page is taken. Over HTTP/2
    // the pages' round trips then overlap (20 pages of 10 pictures at 40 ms:
    // 1.03 s with one page ahead, 0.83 s so); 128 takes in the prepared pages
    // of most sites for about 130 file descriptors more.
    static constexpr int MaxPicturesAhead = 2 * CaptureJob::MaxAhead;

    CaptureRun(PageBrowser *browser, HttpClient *client, RunWindow *window, QObject *parent = nullptr);
    ~CaptureRun() override;

    // "Go!". True when it takes the page held during a pause: its pictures are due.
    bool go();
    // The browser's document complete. True when the page is taken: its pictures are due.
    bool documentComplete();
    // The pictures of the page taken.
    void downloadPictures();
    // The browser scanned the first page prepared.
    void preparedComplete();

    State state() const { return m_state; }
    const RunSummary &summary() const { return m_summary; }
    // Tests shorten its waits; every job takes a copy.
    RetryRule &retryRule() { return m_retryRule; }
    TransferSlots *transferSlots() const { return m_slots; }

private:
    void takeHeadLine();
    // The run's own "Go!", once the head line is not being typed.
    void clickGoOnceTyped();
    bool takePage(const QString &address, const HtmlDocument *document, const QString &error);
    // The page taken whose scan had not come is left for good.
    void skipAwaited();
    // The job stops; each picture whose turn had not come is lost, for why.
    void dropJob(const QString &why);
    void showProgress(RunProgress::Stage stage);
    void prepareNext(int pages);
    CaptureJob *newJob(const HtmlDocument &page);
    // A page fetched ahead of its turn.
    struct Ahead
    {
        QUrl page;
        QPointer<CaptureJob> job;
    };
    void fetchAhead();
    bool isFor(const Ahead &ahead, const HtmlDocument &page) const;
    // Drops everything fetched ahead, for the line taken too.
    void dropAhead();
    // Drops what is fetched ahead for the prepared pages from the given one on.
    void dropAheadFrom(qsizetype from);
    static void dropJobFetchedAhead(Ahead &ahead);
    void report(const QString &message);
    void endRun();

    PageBrowser *m_browser;
    QPointer<HttpClient> m_client;
    RunWindow *m_window;
    TransferSlots *m_slots;
    QTimer *m_typingWait;             // the run's own "Go!" waiting for the typing to stop
    QTimer *m_retryCountdown;         // the title's count of the seconds until a picture is asked again
    RetryRule m_retryRule;
    State m_state = State::Idle;
    HtmlDocument m_page;              // taken last: what the list shows and the job saves
    QPointer<CaptureJob> m_job;       // the page taken last, or the one before while Waiting
    QList<Ahead> m_ahead;             // the prepared pages', in their order, fetching ahead
    Ahead m_aheadTaken;               // the one fetched ahead for the line taken last, until its scan comes
    QString m_awaited;                // the line taken whose scan has not come, if any
    QString m_heldAddress;            // the line whose scan came during a pause,
    std::optional<HtmlDocument> m_held;   // with its document, or none
    QString m_heldError;              // and then why
    RunSummary m_summary;
    RunProgress m_progress;
};
