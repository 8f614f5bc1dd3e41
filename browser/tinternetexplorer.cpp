#include "tinternetexplorer.h"

#include "hiddenpage.h"
#include "pagereveal.h"
#include "revealscripts.h"
#include "scanrequestfilter.h"
#include "snapshotscript.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

namespace {

QString renderProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return TInternetExplorer::tr("the web engine's page process crashed (exit code %1)").arg(exitCode);
    case QWebEnginePage::KilledTerminationStatus:
        return TInternetExplorer::tr("the web engine's page process was killed (exit code %1)").arg(exitCode);
    case QWebEnginePage::AbnormalTerminationStatus:
        return TInternetExplorer::tr("the web engine's page process ended abnormally (exit code %1)").arg(exitCode);
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    return TInternetExplorer::tr("the web engine's page process ended");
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

TInternetExplorer::TInternetExplorer(QObject *owner)
    : QObject(owner)
{
}

TInternetExplorer::~TInternetExplorer()
{
    // The page must go before its profile, or the engine keeps the profile alive.
    delete m_reveal.data();
    delete m_view.data();
    delete m_page.data();
    delete m_profile.data();
}

void TInternetExplorer::prepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QUrl TInternetExplorer::addressToUrl(const QString &address)
{
    if (address.trimmed().isEmpty())
        return QUrl(QStringLiteral("about:blank"));
    return QUrl::fromUserInput(address);
}

bool TInternetExplorer::Navigate(const QString &address, QString *errorString)
{
    if (address.size() > MaxAddressLength) {
        if (errorString)
            *errorString = tr("The address is too long for the browser (%1 characters; at most %2).")
                                   .arg(address.size())
                                   .arg(MaxAddressLength);
        return false;
    }
    attach();

    const QUrl url = addressToUrl(address);
    // A jump to another #fragment of the shown page stays in the same
    // document, and a javascript: address runs in it: the engine reports no
    // load for either, so the snapshot is taken right away.
    const bool sameDocument = !m_loading
            && ((url.hasFragment()
                 && url.adjusted(QUrl::RemoveFragment) == m_page->url().adjusted(QUrl::RemoveFragment))
                || url.scheme() == QLatin1String("javascript"));

    ++m_owed;
    ++m_generation;
    m_requested = url;
    m_page->load(url);
    if (sameDocument)
        QTimer::singleShot(0, this, [this] { requestSnapshot(); });
    return true;
}

const HtmlDocument *TInternetExplorer::Document() const
{
    return m_document ? &*m_document : nullptr;
}

void TInternetExplorer::setLoadImages(bool load)
{
    m_loadImages = load;
    if (m_page)
        m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, load);
}

void TInternetExplorer::attach()
{
    if (m_page)
        return;

    // Chromium will not start its sandbox as root; everyone else keeps it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // No storage name: an off-the-record profile keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(new ScanRequestFilter(m_profile));
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });

    m_page = new HiddenPage(m_profile, this);
    m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, m_loadImages);
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-sign"),
                                                    deferralSignScript(), QWebEngineScript::MainWorld));
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-listener"),
                                                    deferralListenerScript(),
                                                    QWebEngineScript::ApplicationWorld));

    connect(m_page, &QWebEnginePage::loadStarted, this, &TInternetExplorer::onLoadStarted);
    connect(m_page, &QWebEnginePage::loadFinished, this, &TInternetExplorer::onLoadFinished);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                // No script can run in a dead renderer: answer with no document.
                m_loading = false;
                ++m_generation;
                endReveal();
                if (m_owed > 0) {
                    const QString error = renderProcessEnded(status, exitCode);
                    QTimer::singleShot(0, this, [this, error] { complete(std::nullopt, error); });
                }
            });
}

void TInternetExplorer::onLoadStarted()
{
    m_loading = true;
    ++m_generation;
    endReveal();
}

void TInternetExplorer::onLoadFinished()
{
    m_loading = false;
    // Nothing is owed after the last completion: a page that reloads itself
    // later must not restart anything.
    if (m_owed > 0)
        QTimer::singleShot(0, this, [this] { requestSnapshot(); });
}

void TInternetExplorer::startReveal(quint64 generation)
{
    endReveal();
    // A top-level view that is never put on screen, shown only while a page
    // is revealed: that makes the page visible, with a real viewport. It is
    // made for the first page that needs it, so a run of plain pages goes
    // as it did without it.
    if (!m_view) {
        m_view = new QWebEngineView;
        m_view->setAttribute(Qt::WA_DontShowOnScreen);
        // Shown or not, it must not keep the program open or take the focus.
        m_view->setAttribute(Qt::WA_QuitOnClose, false);
        m_view->setAttribute(Qt::WA_ShowWithoutActivating);
        PageReveal::prepareView(m_view);
        m_view->setPage(m_page);
    }
    m_reveal = new PageReveal(m_view, this);
    connect(m_reveal, &PageReveal::settled, this, [this, generation] {
        if (generation == m_generation)
            requestSnapshot(true);
    });
    m_reveal->start();
}

void TInternetExplorer::endReveal()
{
    if (!m_reveal)
        return;
    m_reveal->stop();
    m_reveal->deleteLater();
    m_reveal = nullptr;
}

void TInternetExplorer::requestSnapshot(bool revealed)
{
    if (!m_page || m_loading || m_owed == 0)
        return;
    const quint64 generation = m_generation;
    QPointer<TInternetExplorer> self(this);
    // A page that may defer pictures answers true instead of a snapshot, and
    // is revealed first; any other page is scanned in this one call.
    const QString script = revealed ? snapshotScript()
                                    : QStringLiteral("(%1) || %2").arg(mayDeferScript(), snapshotScript());
    // Its own script world: page scripts cannot see or alter what is reported.
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [self, generation](const QVariant &result) {
                              if (self)
                                  QTimer::singleShot(0, self, [self, generation, result] {
                                      if (self)
                                          self->snapshotArrived(generation, result);
                                  });
                          });
}

void TInternetExplorer::snapshotArrived(quint64 generation, const QVariant &result)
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
    document->url = m_page->url();
    complete(std::move(document));
}

void TInternetExplorer::complete(std::optional<HtmlDocument> document, const QString &error)
{
    if (m_owed == 0)
        return;
    // Navigations overtaken by a newer one complete together with it, once:
    // one completion per shown document keeps the run from advancing twice.
    m_owed = 0;
    m_document = std::move(document);
    m_error = m_document ? QString()
                         : tr("The page %1 could not be scanned: %2.").arg(m_requested.toDisplayString(), error);
    const QUrl url = m_document ? m_document->url : QUrl();
    Q_EMIT DocumentComplete(url);
}
