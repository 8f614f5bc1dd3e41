#include "pagescanner.h"

#include "snapshotscript.h"

#include <algorithm>
#include <utility>

namespace {

// How soon a snapshot that found no document is asked for again, past the limit.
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

void PageScanner::enter(State state)
{
    // Whatever the state before asked for is stale now; a revealed page
    // gets the desktop window back once it has been scanned or has moved on.
    const auto isRevealed = [](State s) {
        return s == State::Revealing || s == State::SettlingRevealed || s == State::ScanningRevealed;
    };
    if (m_state == State::Settling || m_state == State::SettlingRevealed)
        m_page->endSettle();
    if (isRevealed(m_state) && !isRevealed(state))
        m_page->endReveal();
    m_state = state;
    ++m_ticket;
}

void PageScanner::load(const QUrl &url)
{
    ++m_loads;
    m_requested = url;
    m_loaders.clear();
    m_loadFailure.clear();
    m_underWay = false;
    m_settling.invalidate();
    // A new turn: whatever the one before had used up.
    m_clock.start(m_turnLimitMs);
    enter(State::Navigating);
    m_page->load(m_ticket, url);
}

void PageScanner::renew()
{
    stop();
    m_page->replace();
    m_loads = 0;
}

void PageScanner::close()
{
    stop();
    m_page->close();
}

void PageScanner::stop()
{
    m_clock.stop();
    if (m_state == State::Navigating || m_state == State::Loading)
        m_page->stopLoading();
    if (m_state != State::Idle)
        enter(State::Idle);
}

void PageScanner::navigated(quint64 ticket, const ScanPage::Navigation &navigation)
{
    if (ticket != m_ticket || m_state != State::Navigating)
        return;
    const bool told = std::exchange(m_underWay, true);
    if (navigation.noDocument) {
        completeEmpty(navigation.failure);
        return;
    }
    if (navigation.loader.isEmpty()) {
        // Within the document held: it is scanned as it now stands.
        scan();
        if (!told)
            Q_EMIT underWay();
        return;
    }
    m_loadFailure = navigation.failure;
    follow(navigation.loader);
    if (!told)
        Q_EMIT underWay();
}

void PageScanner::follow(const QString &loader)
{
    m_loaders.append(loader);
    enter(State::Loading);
}

void PageScanner::loadStarted(const QString &loader)
{
    switch (m_state) {
    case State::Loading:
    case State::Settling:
    case State::Scanning:
    case State::Revealing:
    case State::SettlingRevealed:
    case State::ScanningRevealed:
        // The page moves on (a script, a refresh): where it ends is what is scanned.
        if (!m_loaders.contains(loader))
            follow(loader);
        return;
    case State::Overtime:
        // The turn is over: the page stays where it is.
        m_page->stopLoading();
        return;
    case State::Navigating:
        // The answer to the load asked for decides; its request is out.
        if (!std::exchange(m_underWay, true))
            Q_EMIT underWay();
        return;
    case State::Idle:
        return;
    }
}

void PageScanner::loadEnded(const QString &loader)
{
    if (m_state == State::Loading && !m_loaders.isEmpty() && loader == m_loaders.constLast())
        settle();
}

int PageScanner::settleBound(int atLeastMs)
{
    // A page that moves itself on soon after each load (a reload on a
    // timer) settles once within the turn's bound, not at every document.
    if (!m_settling.isValid())
        m_settling.start();
    return std::max<int>(SettleBoundMs - m_settling.elapsed(), atLeastMs);
}

void PageScanner::settle()
{
    enter(State::Settling);
    m_page->startSettle(m_ticket, settleBound(0));
}

void PageScanner::settled(quint64 ticket)
{
    if (ticket != m_ticket)
        return;
    if (m_state == State::Settling) {
        scan();
    } else if (m_state == State::SettlingRevealed) {
        enter(State::ScanningRevealed);
        m_page->askSnapshot(m_ticket, false);
    }
}

void PageScanner::scan()
{
    enter(State::Scanning);
    m_page->askSnapshot(m_ticket, true);
}

void PageScanner::processEnded(const QString &why)
{
    // No script runs in a dead page: what is owed fails, as a page that
    // did not load, and the run goes on.
    if (m_state == State::Idle)
        return;
    completeEmpty(why);
}

// A script, style sheet or frame that never comes, a page that moves on
// each time it is scrolled to its end, a script that never yields: every
// turn ends.
void PageScanner::clockRanOut()
{
    switch (m_state) {
    case State::Navigating:
    case State::Loading:
    case State::Settling:
    case State::Scanning:
    case State::Revealing:
    case State::SettlingRevealed:
    case State::ScanningRevealed:
        m_page->stopLoading();
        m_page->interrupt();
        enter(State::Overtime);
        m_clock.start(m_answerGraceMs);
        askAsItStands();
        return;
    case State::Overtime:
        m_page->replace();
        m_loads = 0;
        completeEmpty(tr("the page did not answer within %1 s").arg(m_turnLimitMs / 1000.0));
        return;
    case State::Idle:
        return;
    }
}

void PageScanner::askAsItStands()
{
    // What the page holds is of an earlier turn, scanned already or never
    // asked for: this turn's address brought no document, so no images,
    // and nothing was scanned.
    if (!m_loaders.contains(m_page->documentLoader())) {
        completeEmpty(tr("it did not load within %1 s").arg(m_turnLimitMs / 1000.0));
        return;
    }
    m_page->askSnapshot(m_ticket, false);
}

QString PageScanner::overtimeNote() const
{
    return tr("it took longer than %1 s: scanned as it stood").arg(m_turnLimitMs / 1000.0);
}

void PageScanner::snapshotAnswered(quint64 ticket, const QVariant &result)
{
    if (ticket != m_ticket)
        return;
    switch (m_state) {
    case State::Scanning:
        if (result.typeId() == QMetaType::Bool && result.toBool()) {
            enter(State::Revealing);
            m_page->startReveal(m_ticket);
            return;
        }
        break;
    case State::ScanningRevealed:
        break;
    case State::Overtime:
        if (std::optional<HtmlDocument> document = parseSnapshot(result)) {
            if (document->loadFailure.isEmpty())
                document->loadFailure = overtimeNote();
            complete(std::move(*document));
            return;
        }
        // No snapshot: the page was between two documents; asked again
        // until the grace ends.
        QTimer::singleShot(ReaskMs, this, [this, ticket] {
            if (ticket == m_ticket)
                askAsItStands();
        });
        return;
    case State::Idle:
    case State::Navigating:
    case State::Loading:
    case State::Settling:
    case State::Revealing:
    case State::SettlingRevealed:
        return;
    }
    std::optional<HtmlDocument> document = parseSnapshot(result);
    if (!document) {
        // As a page that did not load: the run goes on.
        completeEmpty(tr("its elements could not be read"));
        return;
    }
    complete(std::move(*document));
}

void PageScanner::revealSettled(quint64 ticket)
{
    if (ticket != m_ticket || m_state != State::Revealing)
        return;
    // What the reveal started (a loader's requests, its timers) settles too.
    enter(State::SettlingRevealed);
    m_page->startSettle(m_ticket, settleBound(RevealedSettleMs));
}

void PageScanner::completeEmpty(const QString &why)
{
    complete(HtmlDocument{ m_requested, {}, why });
}

void PageScanner::complete(HtmlDocument document)
{
    m_clock.stop();
    if (document.url.isEmpty())
        document.url = m_requested;
    if (document.loadFailure.isEmpty())
        document.loadFailure = m_loadFailure;
    enter(State::Idle);
    m_document = std::move(document);
    Q_EMIT scanned();
}

bool PageScanner::staysInDocument(const QUrl &url) const
{
    return isFragmentOf(url, pageUrl()) || isScript(url);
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
