#include "pagescanner.h"

#include "hiddenpage.h"
#include "ownworldscript.h"
#include "pagereveal.h"
#include "revealscripts.h"
#include "snapshotscript.h"

#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace {

QString renderProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return PageScanner::tr("the web engine's page process crashed (exit code %1)").arg(exitCode);
    case QWebEnginePage::KilledTerminationStatus:
        return PageScanner::tr("the web engine's page process was killed (exit code %1)").arg(exitCode);
    case QWebEnginePage::AbnormalTerminationStatus:
        return PageScanner::tr("the web engine's page process ended abnormally (exit code %1)").arg(exitCode);
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    return PageScanner::tr("the web engine's page process ended");
}

QWebEngineScript documentCreationScript(const QString &name, const QString &source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);   // frames are not scanned
    return script;
}

} // namespace

PageScanner::PageScanner(QWebEngineProfile *profile, bool loadImages, int loadLimitMs, QObject *parent)
    : QObject(parent)
    , m_loadLimitMs(loadLimitMs)
{
    m_loadCap.setSingleShot(true);
    connect(&m_loadCap, &QTimer::timeout, this, &PageScanner::cutLoad);
    m_page = new HiddenPage(profile, this);
    // A top-level view that is never put on screen: it gives the page the
    // viewport of a desktop window from its first script on. It is shown
    // only while a page is revealed, which makes the page visible.
    m_view = new QWebEngineView;
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    // Shown or not, it must not keep the program open or take the focus.
    m_view->setAttribute(Qt::WA_QuitOnClose, false);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    PageReveal::prepareView(m_view);
    m_view->setPage(m_page);
    m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, loadImages);
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-sign"),
                                                    deferralSignScript(), QWebEngineScript::MainWorld));
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-listener"),
                                                    deferralListenerScript(),
                                                    QWebEngineScript::ApplicationWorld));

    connect(m_page, &QWebEnginePage::loadStarted, this, &PageScanner::onLoadStarted);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &PageScanner::onLoadingChanged);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                // No script can run in a dead renderer: answer with no document.
                m_loading = false;
                m_stopping = false;
                m_deferred.reset();
                ++m_generation;
                endReveal();
                if (m_owed > 0) {
                    const QString error = renderProcessEnded(status, exitCode);
                    const quint64 generation = m_generation;
                    QTimer::singleShot(0, this, [this, error, generation] {
                        // Unless a newer load has been asked for since.
                        if (generation == m_generation)
                            complete(std::nullopt, error);
                    });
                }
            });
}

PageScanner::~PageScanner()
{
    delete m_reveal.data();
    delete m_view.data();
    delete m_page.data();
}

void PageScanner::load(const QUrl &url)
{
    ++m_owed;
    ++m_generation;
    m_requested = url;
    // A load stopped a moment ago ends later; a load asked for before then
    // is merged with it by the engine, which may then report neither.
    if (m_stopping) {
        m_deferred = url;
        return;
    }
    m_deferred.reset();
    startLoad(url);
}

void PageScanner::startLoad(const QUrl &url)
{
    const bool stays = staysInDocument(url);
    // The engine may tell of a jump within the document only after the
    // snapshot: its address is the one asked for.
    m_jumpedTo.reset();
    if (stays && !isScript(url))
        m_jumpedTo = url;
    m_beforeLoad.reset();
    if (!stays)
        m_beforeLoad = committed();
    m_page->load(url);
    if (stays)
        QTimer::singleShot(0, this, [this] { requestSnapshot(); });
    else
        m_loadCap.start(m_loadLimitMs);
}

void PageScanner::cutLoad()
{
    // A script, style sheet or frame that never comes keeps a page loading
    // for ever: the document is scanned as it stands, as after any end.
    if (m_loading && !m_stopping && m_owed > 0)
        m_page->triggerAction(QWebEnginePage::Stop);
}

void PageScanner::stop()
{
    m_loadCap.stop();
    m_owed = 0;
    ++m_generation;
    endReveal();
    m_deferred.reset();
    if (m_loading) {
        m_loading = false;
        m_stopping = true;
        m_page->triggerAction(QWebEnginePage::Stop);
    }
}

bool PageScanner::staysInDocument(const QUrl &url) const
{
    // The engine reports no load for either: the snapshot is taken right away.
    return !m_loading && !m_stopping
            && (isFragmentOf(url, pageUrl()) || isScript(url));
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
    return m_page->history()->currentItem().url();
}

PageScanner::Committed PageScanner::committed() const
{
    const QWebEngineHistory *history = m_page->history();
    return { history->count(), history->currentItemIndex(), history->currentItem().lastVisited() };
}

void PageScanner::setLoadImages(bool load)
{
    m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, load);
}

void PageScanner::onLoadStarted()
{
    m_loading = true;
    m_jumpedTo.reset();
    ++m_generation;
    endReveal();
}

void PageScanner::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    if (m_stopping) {
        m_stopping = false;
        // Not from within the engine's own report.
        if (m_deferred)
            QTimer::singleShot(0, this, [this] {
                if (m_deferred && !m_stopping)
                    startLoad(*std::exchange(m_deferred, std::nullopt));
            });
        return;
    }
    m_loading = false;
    // Nothing is owed after the last completion: a page that reloads itself
    // later must not restart anything.
    if (m_owed > 0)
        QTimer::singleShot(0, this, [this] { requestSnapshot(); });
}

void PageScanner::startReveal(quint64 generation)
{
    endReveal();
    m_reveal = new PageReveal(m_view, this);
    connect(m_reveal, &PageReveal::settled, this, [this, generation] {
        if (generation == m_generation)
            requestSnapshot(true);
    });
    m_reveal->start();
}

void PageScanner::endReveal()
{
    if (!m_reveal)
        return;
    m_reveal->stop();
    m_reveal->deleteLater();
    m_reveal = nullptr;
}

void PageScanner::requestSnapshot(bool revealed)
{
    if (!m_page || m_loading || m_owed == 0)
        return;
    // What the page still shows is an older page's, scanned already or
    // never asked for: the address loaded no document, so no images.
    if (m_beforeLoad && committed() == *m_beforeLoad) {
        complete(HtmlDocument{ m_requested, {} });
        return;
    }
    const quint64 generation = m_generation;
    // A page that may defer pictures answers true instead of a snapshot, and
    // is revealed first; any other page is scanned in this one call.
    const QString script = revealed ? snapshotScript()
                                    : QStringLiteral("(%1) || %2").arg(mayDeferScript(), snapshotScript());
    runInOwnWorld(m_page, script, this,
                  [this, generation](const QVariant &result) { snapshotArrived(generation, result); });
}

void PageScanner::snapshotArrived(quint64 generation, const QVariant &result)
{
    // The page moved on (script, refresh, a new Navigate) after this snapshot
    // was asked for: the load now under way will be scanned instead.
    if (generation != m_generation || m_loading || m_owed == 0)
        return;
    if (result.typeId() == QMetaType::Bool && result.toBool()) {
        startReveal(generation);
        return;
    }
    endReveal();
    std::optional<HtmlDocument> document = parseSnapshot(result);
    if (!document) {
        complete(std::nullopt, tr("its elements could not be read"));
        return;
    }
    document->url = m_jumpedTo.value_or(m_page->url());
    complete(std::move(document));
}

void PageScanner::complete(std::optional<HtmlDocument> document, const QString &error)
{
    if (m_owed == 0)
        return;
    m_loadCap.stop();
    // Navigations overtaken by a newer one complete together with it, once:
    // one completion per shown document keeps the run from advancing twice.
    m_owed = 0;
    m_document = std::move(document);
    m_error = m_document ? QString()
                         : tr("The page %1 could not be scanned: %2.").arg(m_requested.toDisplayString(), error);
    Q_EMIT scanned();
}
