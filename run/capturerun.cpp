#include "capturerun.h"

#include "capturejob.h"
#include "httpclient.h"
#include "pagebrowser.h"
#include "runwindow.h"
#include "transferslots.h"

CaptureRun::CaptureRun(PageBrowser *browser, HttpClient *client, RunWindow *window, QObject *parent)
    : QObject(parent)
    , m_browser(browser)
    , m_client(client)
    , m_window(window)
    , m_slots(new TransferSlots(this))
{
}

CaptureRun::~CaptureRun()
{
    // Nothing of a run outlives it: no transfer, no temporary file.
    delete m_aheadJob.data();
    delete m_job.data();
}

bool CaptureRun::go()
{
    switch (m_state) {
    case State::PausedHoldingScan:
        // Its line left the queue before the pause.
        return takePage(&m_held);
    case State::PausedAwaitingScan:
        m_state = State::Waiting;
        return false;
    case State::Idle:
        m_summary = RunSummary();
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
    // The engine's start is slow enough without pages scanned beside it.
    const bool started = m_browser->isAttached();
    QString error;
    if (!m_browser->Navigate(m_window->queuedLines(1).constFirst(), &error)) {
        // The line stays at the head of the queue.
        report(error);
        return;
    }
    m_window->removeHeadLine();
    m_state = State::Waiting;
    prepareNext(started ? PageBrowser::MaxPrepared : 1);
}

bool CaptureRun::documentComplete()
{
    switch (m_state) {
    case State::Waiting:
        return takePage(m_browser->Document());
    case State::PausedAwaitingScan:
        // Nothing new starts during a pause.
        if (const HtmlDocument *document = m_browser->Document()) {
            m_held = *document;
            m_state = State::PausedHoldingScan;
        } else {
            m_state = State::Paused;
        }
        return false;
    case State::Idle:
    case State::Capturing:
    case State::Paused:
    case State::PausedHoldingScan:
        break;
    }
    return false;
}

bool CaptureRun::takePage(const HtmlDocument *document)
{
    // A newer page replaces one whose pictures may still be downloading;
    // the old job must stop before the list it rewrites is refilled.
    if (m_job) {
        m_job->cancel();
        m_job->deleteLater();
        m_job = nullptr;
    }
    // Without a document the run pauses here, until "Go!" is pressed again.
    if (!document) {
        m_window->showEntries({});
        m_state = State::Paused;
        report(tr("%1\nPress \"Go!\" to go on with the next page.").arg(m_browser->errorString()));
        return false;
    }
    m_page = *document;
    ++m_summary.pages;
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
    if (aheadJobIsFor(m_page)) {
        job = m_aheadJob;
        m_aheadJob = nullptr;
    } else {
        dropAhead();
        job = newJob(m_page);
    }
    m_job = job;
    connect(job, &CaptureJob::entryRewritten, this, [this, page = m_page](int index, const PictureOutcome &outcome) {
        m_window->showOutcome(index, outcome);
        if (outcome.saved)
            ++m_summary.saved;
        else
            m_summary.lost.append({ page.url, page.images.value(index), outcome.reason });
    });
    connect(job, &CaptureJob::saveFailed, this, [this, job](const QString &path, const QString &reason) {
        job->deleteLater();
        // Nothing new starts before the next "Go!", not even a scan still to come.
        m_state = m_state == State::Waiting ? State::PausedAwaitingScan : State::Paused;
        report(tr("The picture could not be saved as %1: %2\nPress \"Go!\" to go on with the next page.")
                      .arg(path, reason));
    });
    connect(job, &CaptureJob::finished, this, [this, job] {
        job->deleteLater();
        if (m_job != job)
            return;
        m_job = nullptr;
        // Only the page taken last advances the queue: a "Go!" since has taken another.
        if (m_state == State::Capturing)
            m_window->clickGo();
    });
    // The user may have edited the lines since "Go!".
    prepareNext(PageBrowser::MaxPrepared);
    job->start();
    // Unless the job ended at once and "Go!" has moved on already.
    if (m_job == job)
        fetchAhead();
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
    if (!m_browserUserAgent.isEmpty())
        job->setBrowserUserAgent(m_browserUserAgent);
    job->retryRule() = m_retryRule;
    return job;
}

void CaptureRun::fetchAhead()
{
    // Its pictures take only the slots this page's leave free, and nothing
    // of them is saved or shown before "Go!" takes that page. Only behind
    // the pictures of the page taken last, never before them.
    const HtmlDocument *next = m_browser->PreparedDocument();
    if (!next || m_state != State::Capturing || !m_job || aheadJobIsFor(*next))
        return;
    dropAhead();
    m_aheadJob = newJob(*next);
    m_aheadPage = next->url;
    m_aheadJob->prefetch();
}

bool CaptureRun::aheadJobIsFor(const HtmlDocument &page) const
{
    return m_aheadJob && m_aheadPage == page.url && m_aheadJob->addresses() == page.images
            && m_aheadJob->prefetchFolder() == m_window->folderText();
}

void CaptureRun::dropAhead()
{
    if (!m_aheadJob)
        return;
    m_aheadJob->cancel();
    m_aheadJob->deleteLater();
    m_aheadJob = nullptr;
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
    dropAhead();
    m_browser->DropPrepared();
    m_state = State::Idle;
    m_window->showDone(m_summary);
}
