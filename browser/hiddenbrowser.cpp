#include "hiddenbrowser.h"

#include "address.h"
#include "browsercontext.h"
#include "devtools/browserprocess.h"
#include "pagescanner.h"
#include "pagetarget.h"
#include "proxysettings.h"

#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

HiddenBrowser::HiddenBrowser(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

HiddenBrowser::~HiddenBrowser()
{
    // The pages close before the browser ends, and tell nobody of it.
    qDeleteAll(findChildren<PageScanner *>(Qt::FindDirectChildrenOnly));
    delete m_browser.data();
}

BrowserProcess *HiddenBrowser::browserProcess() const
{
    return m_browser;
}

bool HiddenBrowser::isAttached() const
{
    return m_browser && m_browser->isRunning();
}

bool HiddenBrowser::startBrowser(QString *errorString)
{
    if (isAttached())
        return true;
    // One that ended goes, its pages with it.
    dropPages();
    if (m_browser)
        m_browser->deleteLater();
    auto *browser = new BrowserProcess(this);
    // Pages reach their servers the way their pictures do.
    if (!browser->start({ ProxySettings::fromEnvironment().browserArguments(), m_settings.loadImages }, errorString)) {
        delete browser;
        return false;
    }
    m_browser = browser;
    connect(browser, &BrowserProcess::ended, this, &HiddenBrowser::browserEnded);
    return true;
}

void HiddenBrowser::browserEnded(const QString &why)
{
    // Heard before any of its pages hears that its commands failed: pages
    // being prepared wait for the next browser; scans held stay.
    for (Prepared &prepared : m_prepared) {
        if (PageScanner *scanner = std::exchange(prepared.scanner, nullptr))
            scanner->stop();
        if (prepared.scan)
            prepared.scan->shownIn = nullptr;
    }
    // Of the navigation owed, a page whose load was under way may have
    // ended the browser: it fails. One not yet under way is loaded again,
    // once: a second browser lost on it is its own doing too.
    std::optional<QUrl> lost;
    std::optional<QUrl> again;
    if (m_owed && m_current && m_current->isScanning()) {
        const bool retry = !m_current->isUnderWay() && m_loadedAgain != m_navigations;
        (retry ? again : lost) = m_current->requestedUrl();
        if (retry)
            m_loadedAgain = m_navigations;
        m_current->stop();
    }
    QTimer::singleShot(0, this, [this, why, navigation = m_navigations, lost, again] {
        // A navigation since has started a browser for itself.
        if (navigation == m_navigations)
            restart(why, lost, again);
    });
}

void HiddenBrowser::restart(QString why, std::optional<QUrl> lost, std::optional<QUrl> again)
{
    if (!isAttached()) {
        dropPages();
        const bool waiting = std::any_of(m_prepared.cbegin(), m_prepared.cend(), [](const Prepared &prepared) {
            return prepared.stage() == Prepared::Stage::Waiting;
        });
        QString error;
        if ((again || waiting) && !startBrowser(&error) && again) {
            why = error;
            lost = std::exchange(again, std::nullopt);
        }
    }
    if (again) {
        m_current = freeScanner();
        m_current->load(*again);
    }
    prepareWaiting();
    // Told last: the run may go on from here at once.
    if (lost)
        complete({ *lost, HtmlDocument{ *lost, {}, why }, QString() });
}

void HiddenBrowser::dropPages()
{
    // Closed now, deleted later: a page may be telling of its end at this moment.
    const auto drop = [](PageScanner *scanner) {
        if (!scanner)
            return;
        scanner->disconnect();
        scanner->close();
        scanner->deleteLater();
    };
    for (Prepared &prepared : m_prepared) {
        drop(std::exchange(prepared.scanner, nullptr));
        if (prepared.scan)
            prepared.scan->shownIn = nullptr;
    }
    drop(std::exchange(m_current, nullptr));
    for (PageScanner *scanner : std::exchange(m_spare, {}))
        drop(scanner);
    m_pages = 0;
    // With its pages, what they stored and the workers they started.
    delete m_context.data();
}

bool HiddenBrowser::Navigate(const QString &address, QString *errorString)
{
    if (!startBrowser(errorString))
        return false;
    const QUrl url = addressToUrl(address);
    m_owed = true;
    ++m_navigations;
    m_scriptAfterLoad.reset();
    // A prepared page answers once it is loading or scanned; one still
    // waiting for a hidden page is loaded as any other.
    if (!m_prepared.isEmpty() && url == m_prepared.constFirst().url
        && m_prepared.constFirst().stage() != Prepared::Stage::Waiting) {
        const Prepared prepared = m_prepared.takeFirst();
        // Whatever the shown page still does for an earlier navigation is
        // answered with it.
        if (m_current) {
            m_current->stop();
            m_spare.append(std::exchange(m_current, nullptr));
        }
        if (prepared.scanner) {
            // Its scan answers when it comes.
            m_current = prepared.scanner;
        } else {
            // Where its hidden page still shows it, an address within it
            // needs no load.
            if (PageScanner *shown = prepared.scan->shownIn) {
                m_spare.removeOne(shown);
                m_current = shown;
            }
            QTimer::singleShot(0, this, [this, navigation = m_navigations, scan = *prepared.scan] {
                if (navigation == m_navigations)
                    complete(scan);
            });
        }
        prepareWaiting();
        return true;
    }
    DropPrepared();
    if (m_current) {
        if (isWorn(m_current) && !m_current->staysInDocument(url))
            m_current->renew();
        m_current->load(url);
        return true;
    }
    // The shown page was lent to prepare others: an address within it loads
    // it anew, and a script is run once it is there again.
    m_current = freeScanner();
    if (PageScanner::isScript(url) && !m_shown.isEmpty()) {
        m_scriptAfterLoad = url;
        m_current->load(m_shown);
    } else {
        m_current->load(url);
    }
    return true;
}

void HiddenBrowser::Prepare(const QStringList &addresses)
{
    QList<QUrl> wanted;
    for (const QString &address : addresses) {
        if (wanted.size() == MaxPrepared || address.size() > MaxAddressLength)
            break;
        const QUrl url = addressToUrl(address);
        // Such an address is no load of its own: it is scanned in the page
        // before it, which is not shown yet.
        const bool staysInDocument = wanted.isEmpty() && m_current
                ? m_current->staysInDocument(url)
                : PageScanner::isFragmentOf(url, wanted.isEmpty() ? m_shown : wanted.constLast());
        if (PageScanner::isScript(url) || staysInDocument)
            break;
        wanted.append(url);
    }

    // What is prepared already for the same place stays; the rest stops.
    QList<Prepared> kept(wanted.size());
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        kept[i].url = wanted.at(i);
        for (qsizetype j = 0; j < m_prepared.size(); ++j) {
            if (m_prepared.at(j).url == wanted.at(i)) {
                kept[i] = m_prepared.takeAt(j);
                break;
            }
        }
    }
    DropPrepared();
    m_prepared = kept;
    prepareWaiting();
}

void HiddenBrowser::prepareWaiting()
{
    // Nothing is started for it: pages ahead wait for the browser's start,
    // and for the shown page's load to be under way, so that servers are
    // asked for pages in the order of their lines.
    if (!isAttached() || (m_current && !m_current->isUnderWay()))
        return;
    for (qsizetype i = 0; i < m_prepared.size(); ++i) {
        Prepared &prepared = m_prepared[i];
        if (prepared.stage() != Prepared::Stage::Waiting)
            continue;
        PageScanner *scanner = takeScanner(i);
        if (!scanner)
            return;
        prepared.scanner = scanner;
        scanner->load(prepared.url);
    }
}

void HiddenBrowser::DropPrepared()
{
    for (const Prepared &prepared : std::as_const(m_prepared)) {
        if (!prepared.scanner)
            continue;
        prepared.scanner->stop();
        m_spare.append(prepared.scanner);
    }
    m_prepared.clear();
}

void HiddenBrowser::Unload()
{
    // Nothing of a run's pages runs on once it has ended: their targets
    // close, and the next run opens new ones.
    DropPrepared();
    m_owed = false;
    ++m_navigations;
    m_scriptAfterLoad.reset();
    m_shown.clear();
    dropPages();
}

QList<const HtmlDocument *> HiddenBrowser::PreparedDocuments() const
{
    QList<const HtmlDocument *> documents;
    for (const Prepared &prepared : m_prepared) {
        if (!prepared.scan || !prepared.scan->document)
            break;
        documents.append(&*prepared.scan->document);
    }
    return documents;
}

QByteArray HiddenBrowser::userAgent() const
{
    return m_browser && m_browser->identity() ? m_browser->identity()->userAgent.toUtf8() : QByteArray();
}

const HtmlDocument *HiddenBrowser::Document() const
{
    return m_document ? &*m_document : nullptr;
}

bool HiddenBrowser::isWorn(const PageScanner *scanner)
{
    return scanner->loads() >= LoadsPerTarget || scanner->page()->heapBytes() >= WornHeapBytes;
}

PageScanner *HiddenBrowser::freeScanner()
{
    if (!m_spare.isEmpty()) {
        // One that shows no page prepared, if there is one.
        qsizetype pick = m_spare.size() - 1;
        for (qsizetype i = 0; i < m_spare.size(); ++i) {
            if (!showsPrepared(m_spare.at(i)))
                pick = i;
        }
        PageScanner *scanner = m_spare.takeAt(pick);
        // A page process keeps what each page leaves in it: a fresh one now
        // and then holds the memory of a run level.
        if (isWorn(scanner))
            scanner->renew();
        for (Prepared &prepared : m_prepared) {
            if (prepared.scan && prepared.scan->shownIn == scanner)
                prepared.scan->shownIn = nullptr;
        }
        return scanner;
    }
    if (m_pages < MaxLoading) {
        ++m_pages;
        if (!m_context)
            m_context = new BrowserContext(m_browser->connection(), m_browser);
        auto *scanner = new PageScanner(m_settings.turnLimitMs, m_settings.answerGraceMs, this);
        scanner->setPage(std::make_unique<PageTarget>(m_browser, m_context, scanner->events(), scanner));
        connect(scanner, &PageScanner::scanned, this, [this, scanner] { scannerDone(scanner); });
        connect(scanner, &PageScanner::underWay, this, [this, scanner] {
            if (scanner == m_current)
                prepareWaiting();
        });
        return scanner;
    }
    // Once scanned and answered, the shown page is needed again only for an
    // address within it; until then it may as well scan a page ahead.
    if (m_current && !m_owed && !m_current->isScanning())
        return std::exchange(m_current, nullptr);
    return nullptr;
}

PageScanner *HiddenBrowser::takeScanner(qsizetype nearerThan)
{
    if (PageScanner *scanner = freeScanner())
        return scanner;
    // With every hidden page at work, the nearer pages come first.
    for (qsizetype j = m_prepared.size() - 1; j > nearerThan; --j) {
        if (PageScanner *scanner = std::exchange(m_prepared[j].scanner, nullptr)) {
            scanner->stop();
            return scanner;
        }
    }
    return nullptr;
}

void HiddenBrowser::scannerDone(PageScanner *scanner)
{
    if (scanner == m_current) {
        if (m_scriptAfterLoad && m_current->document())
            m_current->load(*std::exchange(m_scriptAfterLoad, std::nullopt));
        else
            complete(scanOf(m_current));
        return;
    }
    // A prepared page keeps its scan until a navigation asks for it; its
    // hidden page goes on to the next page waiting.
    for (qsizetype i = 0; i < m_prepared.size(); ++i) {
        Prepared &prepared = m_prepared[i];
        if (prepared.scanner != scanner)
            continue;
        prepared.scan = scanOf(scanner);
        prepared.scan->shownIn = scanner;
        prepared.scanner = nullptr;
        m_spare.append(scanner);
        const bool scanned = prepared.scan->document.has_value();
        prepareWaiting();
        if (scanned)
            Q_EMIT PreparedComplete();
        return;
    }
}

bool HiddenBrowser::showsPrepared(const PageScanner *scanner) const
{
    return std::any_of(m_prepared.cbegin(), m_prepared.cend(), [scanner](const Prepared &prepared) {
        return prepared.scan && prepared.scan->shownIn == scanner;
    });
}

HiddenBrowser::Scan HiddenBrowser::scanOf(const PageScanner *scanner)
{
    return { scanner->pageUrl(), scanner->document(), QString() };
}

void HiddenBrowser::complete(const Scan &scan)
{
    if (!m_owed)
        return;
    // Navigations overtaken by a newer one complete together with it, once:
    // one completion per shown document keeps the run from advancing twice.
    m_owed = false;
    m_shown = scan.pageUrl;
    m_document = scan.document;
    m_error = scan.error;
    Q_EMIT DocumentComplete(m_document ? m_document->url : QUrl());
    // The shown page, now lendable, goes on to a page waiting.
    prepareWaiting();
}
