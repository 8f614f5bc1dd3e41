#include "pagescanner.h"

#include "snapshotscript.h"

#include <utility>

namespace {

// How soon a snapshot the engine dropped is asked for again, past the limit.
constexpr int ReaskMs = 100;

} // namespace

PageScanner::PageScanner(int turnLimitMs, int answerGraceMs, QObject *parent)
    : QObject(parent)
    , m_turnLimitMs(turnLimitMs)
    , m_answerGraceMs(answerGraceMs)
{
    m_clock.setParent(this);
    m_clock.setObjectName(QStringLiteral("turnClock"));
    m_clock.setSingleShot(true);
    connect(&m_clock, &QTimer::timeout, this, &PageScanner::clockRanOut);
}

PageScanner::~PageScanner() = default;

void PageScanner::setPage(std::unique_ptr<ScanPage> page)
{
    m_page = std::move(page);
}

bool PageScanner::isScanning() const
{
    switch (m_state) {
    case State::Idle:
    case State::Stray:
    case State::Stopping:
        return false;
    case State::Asked:
    case State::Loading:
    case State::Scanning:
    case State::Revealing:
    case State::ScanningRevealed:
    case State::StoppingForLoad:
    case State::AfterStop:
    case State::Failing:
    case State::OvertimeStopping:
    case State::Overtime:
        break;
    }
    return true;
}

// Whether the engine is loading nothing that a load would have to wait for
// or be merged with.
bool PageScanner::engineIdle() const
{
    switch (m_state) {
    case State::Idle:
    case State::Scanning:
    case State::Revealing:
    case State::ScanningRevealed:
    case State::AfterStop:
    case State::Failing:
    case State::Overtime:
        return true;
    case State::Stray:
    case State::Asked:
    case State::Loading:
    case State::Stopping:
    case State::StoppingForLoad:
    case State::OvertimeStopping:
        break;
    }
    return false;
}

void PageScanner::enter(State state)
{
    // Whatever the state before asked for is stale now; a revealed page is
    // hidden once it has been scanned or has moved on.
    const bool revealed = m_state == State::Revealing || m_state == State::ScanningRevealed;
    if (revealed && state != State::Revealing && state != State::ScanningRevealed)
        m_page->endReveal();
    m_state = state;
    ++m_ticket;
}

void PageScanner::inTurn(void (PageScanner::*step)())
{
    QTimer::singleShot(0, this, [this, step, ticket = m_ticket] {
        if (ticket == m_ticket)
            (this->*step)();
    });
}

void PageScanner::load(const QUrl &url)
{
    m_requested = url;
    // A new turn: whatever the one before had used up.
    m_clock.start(m_turnLimitMs);
    switch (m_state) {
    case State::Stopping:
    case State::StoppingForLoad:
    case State::OvertimeStopping:
        m_held = url;
        // What the page holds until then is no answer to it.
        m_beforeLoad = m_page->committed();
        enter(State::StoppingForLoad);
        return;
    case State::Stray:
    case State::Asked:
    case State::Loading:
        startLoad(url);
        return;
    case State::Idle:
    case State::Scanning:
    case State::Revealing:
    case State::ScanningRevealed:
    case State::AfterStop:
    case State::Failing:
    case State::Overtime:
        begin(url);
        return;
    }
}

// With the engine idle: a jump within the document is scanned at once.
void PageScanner::begin(const QUrl &url)
{
    if (!staysInDocument(url)) {
        startLoad(url);
        return;
    }
    enter(State::Scanning);
    m_beforeLoad.reset();
    m_loadFailure.clear();
    // The engine may tell of a jump within the document only after the
    // snapshot: its address is the one asked for.
    m_jumpedTo.reset();
    if (!isScript(url))
        m_jumpedTo = url;
    m_page->load(url);
    inTurn(&PageScanner::askSnapshot);
}

void PageScanner::startLoad(const QUrl &url)
{
    // Until the engine tells of a start, the load is only asked for.
    const bool engineLoading = m_state == State::Stray || m_state == State::Loading;
    enter(engineLoading ? State::Loading : State::Asked);
    m_jumpedTo.reset();
    m_beforeLoad = m_page->committed();
    m_loadFailure.clear();
    m_page->load(url);
}

// A script, style sheet or frame that never comes, a page that moves on
// each time it is scrolled to its end, a script that never yields: every
// turn ends.
void PageScanner::clockRanOut()
{
    switch (m_state) {
    case State::Asked:
    case State::Loading:
    case State::StoppingForLoad:
        overtime(State::OvertimeStopping);
        return;
    case State::Scanning:
    case State::Revealing:
    case State::ScanningRevealed:
        overtime(State::Overtime);
        return;
    case State::AfterStop:
    case State::Failing:
        // On their way in turn; should that turn never come, the grace ends it.
        m_clock.start(m_answerGraceMs);
        return;
    case State::OvertimeStopping:
    case State::Overtime:
        giveUp();
        return;
    case State::Idle:
    case State::Stray:
    case State::Stopping:
        return;
    }
}

void PageScanner::overtime(State state)
{
    m_page->stopLoading();
    enter(state);
    m_clock.start(m_answerGraceMs);
    if (state == State::Overtime)
        inTurn(&PageScanner::askSnapshot);
}

void PageScanner::haltPage()
{
    m_page->stopLoading();
}

void PageScanner::giveUp()
{
    m_page->replace();
    complete(HtmlDocument{ m_requested, {},
                           tr("the page did not answer within %1 s").arg(m_turnLimitMs / 1000.0) });
}

void PageScanner::stop()
{
    m_clock.stop();
    switch (m_state) {
    case State::Stray:
    case State::Loading:
        enter(State::Stopping);
        m_page->stopLoading();
        return;
    case State::StoppingForLoad:
    case State::OvertimeStopping:
        enter(State::Stopping);
        return;
    case State::Stopping:
    case State::Idle:
        return;
    case State::Asked:
    case State::Scanning:
    case State::Revealing:
    case State::ScanningRevealed:
    case State::AfterStop:
    case State::Failing:
    case State::Overtime:
        enter(State::Idle);
        return;
    }
}

void PageScanner::loadStarted()
{
    switch (m_state) {
    case State::Idle:
        enter(State::Stray);
        return;
    case State::Asked:
    case State::Scanning:
    case State::Revealing:
    case State::ScanningRevealed:
    case State::Failing:
        // The load asked for, or the page moving on (a script, a refresh):
        // its end is what is scanned.
        m_jumpedTo.reset();
        enter(State::Loading);
        return;
    case State::Overtime:
        // The turn is over: the page stays where it is. Stopped in turn,
        // not inside the engine's report of the start.
        inTurn(&PageScanner::haltPage);
        return;
    case State::Stray:
    case State::Loading:
    case State::Stopping:
    case State::StoppingForLoad:
    case State::AfterStop:
    case State::OvertimeStopping:
        return;
    }
}

void PageScanner::loadEnded(const QString &failure)
{
    switch (m_state) {
    case State::Stray:
    case State::Stopping:
        enter(State::Idle);
        return;
    case State::Asked:
    case State::Loading:
        m_loadFailure = failure;
        enter(State::Scanning);
        inTurn(&PageScanner::askSnapshot);
        return;
    case State::StoppingForLoad:
        enter(State::AfterStop);
        inTurn(&PageScanner::startHeldLoad);
        return;
    case State::OvertimeStopping:
    case State::Overtime:
        enter(State::Overtime);
        inTurn(&PageScanner::askSnapshot);
        return;
    case State::Idle:
    case State::Scanning:
    case State::Revealing:
    case State::ScanningRevealed:
    case State::AfterStop:
    case State::Failing:
        return;
    }
}

void PageScanner::processEnded(const QString &why, bool forAnotherPage)
{
    // No script can run in a dead renderer: what is owed is answered with
    // no document.
    if (!isScanning()) {
        enter(State::Idle);
        return;
    }
    enter(State::Failing);
    m_failure = why;
    // Ended because another page in it would not answer, which held this
    // one up as well: it failed to load as that one did, and the run goes on.
    m_endedForAnother = forAnotherPage;
    inTurn(&PageScanner::fail);
}

void PageScanner::startHeldLoad()
{
    begin(std::exchange(m_held, QUrl()));
}

void PageScanner::fail()
{
    if (m_endedForAnother)
        complete(HtmlDocument{ m_requested, {}, tr("it did not answer: its page process was ended with another "
                                                   "page in it that did not answer within %1 s")
                                                        .arg(m_turnLimitMs / 1000.0) });
    else
        complete(std::nullopt, m_failure);
}

void PageScanner::askSnapshot()
{
    // What the page still shows is an older page's, scanned already or
    // never asked for: the address loaded no document, so no images.
    if (m_beforeLoad && m_page->committed() == *m_beforeLoad) {
        complete(HtmlDocument{ m_requested, {}, overtimeNote() });
        return;
    }
    // Past its time a page is scanned as it stands, without a reveal.
    m_page->askSnapshot(m_ticket, m_state == State::Scanning);
}

QString PageScanner::overtimeNote() const
{
    return m_state == State::Overtime
            ? tr("it took longer than %1 s: scanned as it stood").arg(m_turnLimitMs / 1000.0)
            : QString();
}

void PageScanner::snapshotAnswered(quint64 ticket, const QVariant &result)
{
    if (ticket == m_ticket && m_state == State::Overtime) {
        // No text: the engine dropped the script (the page was between two
        // documents), so it is asked again until the grace ends.
        if (result.typeId() != QMetaType::QString) {
            QTimer::singleShot(ReaskMs, this, [this, ticket] {
                if (ticket == m_ticket)
                    askSnapshot();
            });
            return;
        }
        HtmlDocument document = parseSnapshot(result).value_or(HtmlDocument());
        document.url = m_jumpedTo.value_or(m_page->url());
        document.loadFailure = overtimeNote();
        complete(std::move(document));
        return;
    }
    // The page moved on (script, refresh, a new load) after this snapshot
    // was asked for: what it does now will be scanned instead.
    if (ticket != m_ticket || (m_state != State::Scanning && m_state != State::ScanningRevealed))
        return;
    if (m_state == State::Scanning && result.typeId() == QMetaType::Bool && result.toBool()) {
        enter(State::Revealing);
        m_page->startReveal(m_ticket);
        return;
    }
    std::optional<HtmlDocument> document = parseSnapshot(result);
    if (!document) {
        complete(std::nullopt, tr("its elements could not be read"));
        return;
    }
    document->url = m_jumpedTo.value_or(m_page->url());
    complete(std::move(document));
}

void PageScanner::revealSettled(quint64 ticket)
{
    if (ticket != m_ticket || m_state != State::Revealing)
        return;
    enter(State::ScanningRevealed);
    m_page->askSnapshot(m_ticket, false);
}

void PageScanner::complete(std::optional<HtmlDocument> document, const QString &error)
{
    m_clock.stop();
    if (document && document->loadFailure.isEmpty())
        document->loadFailure = m_loadFailure;
    // Navigations overtaken by a newer one complete together with it, once:
    // one completion per shown document keeps the run from advancing twice.
    enter(State::Idle);
    m_document = std::move(document);
    m_error = m_document ? QString()
                         : tr("The page %1 could not be scanned: %2.").arg(m_requested.toDisplayString(), error);
    Q_EMIT scanned();
}

bool PageScanner::staysInDocument(const QUrl &url) const
{
    // The engine reports no load for either: the snapshot is taken right away.
    return engineIdle() && (isFragmentOf(url, pageUrl()) || isScript(url));
}

bool PageScanner::isScript(const QUrl &url)
{
    return url.scheme() == QLatin1String("javascript");
}

bool PageScanner::isFragmentOf(const QUrl &url, const QUrl &page)
{
    return url.hasFragment() && url.adjusted(QUrl::RemoveFragment) == page.adjusted(QUrl::RemoveFragment);
}

QUrl PageScanner::pageUrl() const
{
    return m_page->documentUrl();
}

void PageScanner::setLoadImages(bool load)
{
    m_page->setLoadImages(load);
}
