#include "capturerun.h"

#include "capturejob.h"
#include "httpclient.h"
#include "pagebrowser.h"
#include "runwindow.h"
#include "transferslots.h"

#include <QFileInfo>
#include <QTimer>

#include <utility>

CaptureRun::CaptureRun(PageBrowser *browser, HttpClient *client, RunWindow *window, QObject *parent)
    : QObject(parent)
    , m_browser(browser)
    , m_client(client)
    , m_window(window)
    , m_slots(new TransferSlots(this))
    , m_typingWait(new QTimer(this))
    , m_retryCountdown(new QTimer(this))
{
    m_typingWait->setSingleShot(true);
    m_retryCountdown->setSingleShot(true);
    connect(m_retryCountdown, &QTimer::timeout, this, [this] {
        if (m_state == State::Capturing)
            showProgress(RunProgress::Stage::Saving);
    });
    connect(m_typingWait, &QTimer::timeout, this, &CaptureRun::clickGoOnceTyped);
    // One kept connection for each transfer that may run at once lets each
    // reuse its own. libcurl's own bound on a host's connections only tells
    // for an HTTP/2 server that takes fewer streams at once than are asked:
    // the slots keep HTTP/1.1 within theirs. It is the bound in all, not a
    // host's, since libcurl counts a plain proxy as the host of all it carries.
    if (m_client) {
        m_client->setKeptConnections(TransferSlots::MaxInAll);
        m_client->setHostLimits(TransferSlots::MaxInAll, TransferSlots::MaxStreamsPerHost);
    }
}

CaptureRun::~CaptureRun()
{
    // Nothing of a run outlives it: no transfer, no temporary file.
    for (const Ahead &ahead : std::as_const(m_ahead))
        delete ahead.job.data();
    delete m_aheadTaken.job.data();
    delete m_job.data();
}

bool CaptureRun::go()
{
    // Whoever clicked, the run's own click is no longer due.
    m_typingWait->stop();
    switch (m_state) {
    case State::PausedHoldingScan:
        // Its line left the queue before the pause.
        return takePage(m_heldAddress, m_held ? &*m_held : nullptr, m_heldError);
    case State::PausedAwaitingScan:
        m_state = State::Waiting;
        showProgress(RunProgress::Stage::Loading);
        return false;
    case State::Idle:
        m_summary = RunSummary();
        m_progress = RunProgress();
        m_slots->forgetUnreachable();
        break;
    case State::Waiting:
    case State::Capturing:
    case State::Paused:
        break;
    }
    takeHeadLine();
    return false;
}

void CaptureRun::takeHeadLine()
{
    if (m_window->queueLineCount() < 1) {
        endRun();
        return;
    }
    // The browser's start is slow enough without pages scanned beside it.
    const bool started = m_browser->isAttached();
    const QString address = m_window->queuedLines(1).constFirst();
    QString error;
    if (!m_browser->Navigate(address, &error)) {
        // The line stays at the head of the queue.
        report(error);
        return;
    }
    m_window->removeHeadLine();
    // The browser answers only the newest navigation.
    skipAwaited();
    // The browser no longer counts that line among the pages it prepares:
    // what was fetched ahead for the first of them waits for its scan.
    dropJobFetchedAhead(m_aheadTaken);
    if (!m_ahead.isEmpty())
        m_aheadTaken = m_ahead.takeFirst();
    m_awaited = address;
    ++m_summary.pages;
    m_state = State::Waiting;
    m_progress.page = m_summary.pages;
    m_progress.address = address;
    showProgress(RunProgress::Stage::Loading);
    prepareNext(started ? PageBrowser::MaxPrepared : 1);
    // The line taken may have held back the pages after it.
    fetchAhead();
}

void CaptureRun::skipAwaited()
{
    if (m_awaited.isEmpty())
        return;
    m_summary.skipped.append({ std::exchange(m_awaited, QString()), tr("the run moved on before its scan came"),
                               false });
}

void CaptureRun::dropJob(const QString &why)
{
    if (!m_job)
        return;
    for (const QString &address : m_job->untried())
        m_summary.lost.append({ m_page.url, address, why });
    m_job->cancel();
    m_job->deleteLater();
    m_job = nullptr;
}

void CaptureRun::showProgress(RunProgress::Stage stage)
{
    m_progress.stage = stage;
    // A picture waiting to be asked again would look like a stall.
    m_progress.askedAgainInMs = stage == RunProgress::Stage::Saving && m_job ? m_job->nextAskedAgainIn() : -1;
    if (m_progress.askedAgainInMs > 0)
        m_retryCountdown->start(int((m_progress.askedAgainInMs - 1) % 1000 + 1));
    else
        m_retryCountdown->stop();
    m_progress.pages = m_summary.pages + m_window->queueLineCount();
    m_window->showProgress(m_progress);
}

bool CaptureRun::documentComplete()
{
    switch (m_state) {
    case State::Waiting:
        return takePage(std::exchange(m_awaited, QString()), m_browser->Document(), m_browser->errorString());
    case State::PausedAwaitingScan: {
        // Nothing new starts during a pause: the page, scanned or not, is
        // taken at the next "Go!".
        const HtmlDocument *document = m_browser->Document();
        m_heldAddress = std::exchange(m_awaited, QString());
        m_held = document ? std::optional<HtmlDocument>(*document) : std::nullopt;
        m_heldError = m_browser->errorString();
        m_state = State::PausedHoldingScan;
        return false;
    }
    case State::Idle:
    case State::Capturing:
    case State::Paused:
    case State::PausedHoldingScan:
        break;
    }
    return false;
}

bool CaptureRun::takePage(const QString &address, const HtmlDocument *document, const QString &error)
{
    // A newer page replaces one whose pictures may still be downloading;
    // the old job must stop before the list it rewrites is refilled.
    dropJob(tr("not tried: the run moved on"));
    // Without a document the run pauses here, until "Go!" is pressed again.
    if (!document) {
        m_summary.failed.append({ address, error, false });
        m_window->showEntries({});
        m_state = State::Paused;
        showProgress(RunProgress::Stage::Paused);
        report(tr("%1\nPress \"Go!\" to go on with the next page.").arg(error));
        return false;
    }
    if (!document->loadFailure.isEmpty())
        m_summary.failed.append({ address, document->loadFailure, true });
    m_page = *document;
    m_window->showEntries(m_page.images);
    m_state = State::Capturing;
    return true;
}

void CaptureRun::downloadPictures()
{
    if (m_state != State::Capturing || m_job)
        return;
    // The pictures this page lists may have been coming for a while.
    CaptureJob *job = nullptr;
    if (isFor(m_aheadTaken, m_page)) {
        job = std::exchange(m_aheadTaken, {}).job;
    } else {
        dropJobFetchedAhead(m_aheadTaken);
        job = newJob(m_page);
    }
    m_job = job;
    m_progress.picture = 0;
    m_progress.pictures = job->pictureCount();
    showProgress(RunProgress::Stage::Saving);
    connect(job, &CaptureJob::entryRewritten, this, [this, job, page = m_page](int index, const PictureOutcome &outcome) {
        m_window->showOutcome(index, outcome);
        if (outcome.saved) {
            m_summary.countSaved(outcome.path, page.images.value(index), outcome.replacedOther, outcome.incomplete);
            m_summary.savedInto(QFileInfo(outcome.path).absolutePath());
        } else if (!outcome.repeated) {
            m_summary.lost.append({ page.url, page.images.value(index), outcome.reason });
        }
        if (m_job == job && m_state == State::Capturing) {
            ++m_progress.picture;
            showProgress(RunProgress::Stage::Saving);
        }
    });
    connect(job, &CaptureJob::saveFailed, this, [this, job, page = m_page](const QString &path, const QString &reason) {
        for (const QString &address : job->untried())
            m_summary.lost.append({ page.url, address, tr("not tried: the run paused here") });
        job->deleteLater();
        if (m_job == job)
            m_job = nullptr;
        // Nothing new starts before the next "Go!", not even a scan still to come.
        m_state = m_state == State::Waiting ? State::PausedAwaitingScan : State::Paused;
        showProgress(RunProgress::Stage::Paused);
        report(tr("The picture could not be saved as %1: %2\nPress \"Go!\" to go on with the next page.")
                      .arg(path, reason));
    });
    connect(job, &CaptureJob::waitingToAskAgain, this, [this, job] {
        if (m_job == job && m_state == State::Capturing)
            showProgress(RunProgress::Stage::Saving);
    });
    connect(job, &CaptureJob::finished, this, [this, job] {
        job->deleteLater();
        if (m_job != job)
            return;
        m_job = nullptr;
        // Only the page taken last advances the queue: a "Go!" since has taken another.
        if (m_state == State::Capturing)
            clickGoOnceTyped();
    });
    // The user may have edited the lines since "Go!".
    prepareNext(PageBrowser::MaxPrepared);
    job->start();
    // Unless the job ended at once and "Go!" has moved on already.
    if (m_job == job)
        fetchAhead();
}

void CaptureRun::clickGoOnceTyped()
{
    if (m_state != State::Capturing || m_job)
        return;
    // A line taken half typed loses the rest of what the user types.
    const qint64 typedAgo = m_window->headLineTypedAgo();
    if (typedAgo >= 0 && typedAgo < TypingPause) {
        m_typingWait->start(int(TypingPause - typedAgo));
        return;
    }
    m_window->clickGo();
}

void CaptureRun::prepareNext(int pages)
{
    // The next pages load and are scanned while this one is and while its
    // pictures download; "Go!" uses such a scan only if it then takes that
    // very line.
    m_browser->Prepare(m_window->queuedLines(pages));
}

void CaptureRun::preparedComplete()
{
    fetchAhead();
}

CaptureJob *CaptureRun::newJob(const HtmlDocument &page)
{
    auto *job = new CaptureJob(m_client, page.images, [this] { return m_window->folderText(); }, this);
    job->setTransferSlots(m_slots);
    job->setPage(page.url);
    // A refused picture is asked once more as the browser would ask.
    const QByteArray userAgent = m_browser->userAgent();
    if (!userAgent.isEmpty())
        job->setBrowserUserAgent(userAgent);
    job->retryRule() = m_retryRule;
    return job;
}

void CaptureRun::fetchAhead()
{
    // Their pictures take only the slots the page being saved leaves free,
    // nearer pages first, and nothing of them is saved or shown before "Go!"
    // takes their page.
    if (m_state != State::Capturing && m_state != State::Waiting)
        return;
    const QList<const HtmlDocument *> prepared = m_browser->PreparedDocuments();
    qsizetype kept = 0;
    int pictures = 0;
    while (kept < m_ahead.size() && kept < prepared.size() && isFor(m_ahead.at(kept), *prepared.at(kept))) {
        pictures += m_ahead.at(kept).job->pictureCount();
        ++kept;
    }
    dropAheadFrom(kept);
    for (qsizetype i = kept; i < prepared.size(); ++i) {
        CaptureJob *job = newJob(*prepared.at(i));
        if (!m_ahead.isEmpty() && pictures + job->pictureCount() > MaxPicturesAhead) {
            delete job;
            return;
        }
        pictures += job->pictureCount();
        m_ahead.append({ prepared.at(i)->url, job });
        job->prefetch();
    }
}

bool CaptureRun::isFor(const Ahead &ahead, const HtmlDocument &page) const
{
    return ahead.job && ahead.page == page.url && ahead.job->addresses() == page.images
            && ahead.job->prefetchFolder() == m_window->folderText();
}

void CaptureRun::dropAhead()
{
    dropJobFetchedAhead(m_aheadTaken);
    dropAheadFrom(0);
}

void CaptureRun::dropAheadFrom(qsizetype from)
{
    for (qsizetype i = from; i < m_ahead.size(); ++i)
        dropJobFetchedAhead(m_ahead[i]);
    m_ahead.resize(qMin(from, m_ahead.size()));
}

void CaptureRun::dropJobFetchedAhead(Ahead &ahead)
{
    if (CaptureJob *job = std::exchange(ahead, {}).job) {
        job->cancel();
        job->deleteLater();
    }
}

void CaptureRun::report(const QString &message)
{
    // Nothing is worked on ahead of the user's next "Go!".
    dropAhead();
    m_browser->DropPrepared();
    m_window->showError(message);
}

void CaptureRun::endRun()
{
    // Nothing of the run comes after its "Done!".
    skipAwaited();
    dropJob(tr("not tried: the run moved on"));
    dropAhead();
    // Nor does any of its pages run on.
    m_browser->Unload();
    m_summary.unsandboxed = m_browser->isUnsandboxed();
    m_state = State::Idle;
    showProgress(RunProgress::Stage::Idle);
    m_window->showDone(m_summary);
}
