#include "hiddenbrowser.h"

#include "address.h"
#include "enginepage.h"
#include "pagescanner.h"
#include "scanrequestfilter.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

// Qt's own, for setting up sharing after the application has started; no
// public header declares it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

// The engine and the views it draws into share one OpenGL context with the
// application. Asked for before the application starts
// (Qt::AA_ShareOpenGLContexts), Qt makes it at the start, which costs a
// tenth of a second or more before the window is on screen, for a browser
// that is needed only at the first "Go!": so it is made here, as Qt's own
// set-up does for an engine loaded late. Where no OpenGL context can be
// made (offscreen), the engine draws without one; but it must find one, as
// Qt's start would have left it, made or not.
void shareOpenGLContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
}

} // namespace

HiddenBrowser::HiddenBrowser(Events *events, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_events(events)
    , m_settings(settings)
{
    // Chromium will not start its sandbox as root; everyone else keeps it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // Chromium starts a second zygote for helpers that run without a sandbox
    // whether or not any will: its start costs the first page about 40 ms
    // on two cores. Pages still come from the sandboxed zygote, and such a
    // helper, if ever wanted, is started on its own.
    const QByteArray noSpareZygote = "--no-unsandboxed-zygote";
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.split(' ').contains(noSpareZygote))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + ' ' + noSpareZygote).trimmed());

    shareOpenGLContext();

    // No storage name: an off-the-record profile keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(new ScanRequestFilter(m_profile));
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });

    m_current = freeScanner();
}

HiddenBrowser::~HiddenBrowser()
{
    // The pages must go before their profile, or the engine keeps the profile alive.
    delete m_current;
    for (const Prepared &prepared : std::as_const(m_prepared))
        delete prepared.scanner;
    qDeleteAll(m_spare);
    delete m_profile.data();
}

bool HiddenBrowser::Navigate(const QString &address, QString *)
{
    const QUrl url = addressToUrl(address);
    m_owed = true;
    ++m_navigations;
    m_scriptAfterLoad.reset();
    // A prepared page answers once it is loading or scanned; one still
    // waiting for a hidden page is loaded as any other.
    if (!m_prepared.isEmpty() && url == m_prepared.constFirst().url
        && (m_prepared.constFirst().scanner || m_prepared.constFirst().scan)) {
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
        m_current->load(url);
        return true;
    }
    // The shown page was lent to prepare others: an address within it loads
    // it anew, and a script is run once it is there again.
    m_current = freeScanner();
    if (PageScanner::isScript(url)) {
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
    for (qsizetype i = 0; i < m_prepared.size(); ++i) {
        Prepared &prepared = m_prepared[i];
        if (prepared.scanner || prepared.scan)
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

const HtmlDocument *HiddenBrowser::PreparedDocument() const
{
    if (m_prepared.isEmpty() || !m_prepared.constFirst().scan)
        return nullptr;
    const std::optional<HtmlDocument> &document = m_prepared.constFirst().scan->document;
    return document ? &*document : nullptr;
}

QByteArray HiddenBrowser::userAgent() const
{
    return m_profile ? m_profile->httpUserAgent().toUtf8() : QByteArray();
}

const HtmlDocument *HiddenBrowser::Document() const
{
    return m_document ? &*m_document : nullptr;
}

void HiddenBrowser::setLoadImages(bool load)
{
    m_settings.loadImages = load;
    if (m_current)
        m_current->setLoadImages(load);
    for (const Prepared &prepared : std::as_const(m_prepared)) {
        if (prepared.scanner)
            prepared.scanner->setLoadImages(load);
    }
    for (PageScanner *scanner : std::as_const(m_spare))
        scanner->setLoadImages(load);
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
        for (Prepared &prepared : m_prepared) {
            if (prepared.scan && prepared.scan->shownIn == scanner)
                prepared.scan->shownIn = nullptr;
        }
        return scanner;
    }
    if (m_pages < MaxLoading) {
        ++m_pages;
        auto *scanner = new PageScanner(m_settings.turnLimitMs, m_settings.answerGraceMs, this);
        scanner->setPage(std::make_unique<EnginePage>(m_profile, m_settings.loadImages, scanner->events(), scanner));
        connect(scanner, &PageScanner::scanned, this, [this, scanner] { scannerDone(scanner); });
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
        const bool first = i == 0;
        prepareWaiting();
        if (first && PreparedDocument())
            m_events->preparedComplete();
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
    return { scanner->pageUrl(), scanner->document(), scanner->errorString() };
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
    m_events->documentComplete(m_document ? m_document->url : QUrl());
    // The shown page, now lendable, goes on to a page waiting.
    prepareWaiting();
}

extern "C" Q_DECL_EXPORT BrowserEngine *tessavo_make_browser(BrowserEngine::Events *events,
                                                             const BrowserEngine::Settings &settings, QObject *parent)
{
    return new HiddenBrowser(events, settings, parent);
}
