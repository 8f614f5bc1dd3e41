#include "pagescanner.h"

#include "snapshotscript.h"

#include <utility>

PageScanner::PageScanner(int loadLimitMs, QObject *parent)
    : QObject(parent)
    , m_loadLimitMs(loadLimitMs)
{
    m_loadCap.setSingleShot(true);
    connect(&m_loadCap, &QTimer::timeout, this, &PageScanner::cutLoad);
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
        return true;
    case State::Stray:
    case State::Asked:
    case State::Loading:
    case State::Stopping:
    case State::StoppingForLoad:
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
    switch (m_state) {
    case State::Stopping:
    case State::StoppingForLoad:
        m_held = url;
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
    m_page->load(url);
    m_loadCap.start(m_loadLimitMs);
}

void PageScanner::cutLoad()
{
    // A script, style sheet or frame that never comes keeps a page loading
    // for ever: the document is scanned as it stands, as after any end.
    if (m_state == State::Asked || m_state == State::Loading)
        m_page->stopLoading();
}

void PageScanner::stop()
{
    m_loadCap.stop();
    switch (m_state) {
    case State::Stray:
    case State::Loading:
        enter(State::Stopping);
        m_page->stopLoading();
        return;
    case State::StoppingForLoad:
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
    case State::Stray:
    case State::Loading:
    case State::Stopping:
    case State::StoppingForLoad:
    case State::AfterStop:
        return;
    }
}

void PageScanner::loadEnded()
{
    switch (m_state) {
    case State::Stray:
    case State::Stopping:
        enter(State::Idle);
        return;
    case State::Asked:
    case State::Loading:
        enter(State::Scanning);
        inTurn(&PageScanner::askSnapshot);
        return;
    case State::StoppingForLoad:
        enter(State::AfterStop);
        inTurn(&PageScanner::startHeldLoad);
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

void PageScanner::processEnded(const QString &why)
{
    // No script can run in a dead renderer: what is owed is answered with
    // no document.
    if (!isScanning()) {
        enter(State::Idle);
        return;
    }
    enter(State::Failing);
    m_failure = why;
    inTurn(&PageScanner::fail);
}

void PageScanner::startHeldLoad()
{
    begin(std::exchange(m_held, QUrl()));
}

void PageScanner::fail()
{
    complete(std::nullopt, m_failure);
}

void PageScanner::askSnapshot()
{
    // What the page still shows is an older page's, scanned already or
    // never asked for: the address loaded no document, so no images.
    if (m_beforeLoad && m_page->committed() == *m_beforeLoad) {
        complete(HtmlDocument{ m_requested, {} });
        return;
    }
    m_page->askSnapshot(m_ticket, true);
}

void PageScanner::snapshotAnswered(quint64 ticket, const QVariant &result)
{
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
    m_loadCap.stop();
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
