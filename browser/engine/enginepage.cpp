#include "enginepage.h"

#include "hiddenpage.h"
#include "ownworldscript.h"
#include "pagereveal.h"
#include "revealscripts.h"
#include "snapshotscript.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// Off unless asked for (QT_LOGGING_RULES="tessavo.scan.debug=true"): when
// each reveal starts and ends, on the monotonic clock, for the bench to add up.
Q_LOGGING_CATEGORY(lcScan, "tessavo.scan", QtWarningMsg)

QString renderProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return EnginePage::tr("the web engine's page process crashed (exit code %1)").arg(exitCode);
    case QWebEnginePage::KilledTerminationStatus:
        return EnginePage::tr("the web engine's page process was killed (exit code %1)").arg(exitCode);
    case QWebEnginePage::AbnormalTerminationStatus:
        return EnginePage::tr("the web engine's page process ended abnormally (exit code %1)").arg(exitCode);
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    return EnginePage::tr("the web engine's page process ended");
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

EnginePage::EnginePage(QWebEngineProfile *profile, bool loadImages, Events *events, QObject *parent)
    : QObject(parent)
    , m_events(events)
{
    m_page = new HiddenPage(profile, this);
    m_view = new QWebEngineView;
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    // Shown or not, it must not keep the program open or take the focus.
    m_view->setAttribute(Qt::WA_QuitOnClose, false);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    PageReveal::prepareView(m_view);
    m_view->setPage(m_page);
    setLoadImages(loadImages);
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-sign"),
                                                    deferralSignScript(), QWebEngineScript::MainWorld));
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-listener"),
                                                    deferralListenerScript(),
                                                    QWebEngineScript::ApplicationWorld));

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_events->loadStarted(); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            m_events->loadEnded();
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                m_events->processEnded(renderProcessEnded(status, exitCode));
            });
}

EnginePage::~EnginePage()
{
    delete m_reveal.data();
    delete m_view.data();
    delete m_page.data();
}

void EnginePage::load(const QUrl &url)
{
    m_page->load(url);
}

void EnginePage::stopLoading()
{
    m_page->triggerAction(QWebEnginePage::Stop);
}

QUrl EnginePage::documentUrl() const
{
    return m_page->history()->currentItem().url();
}

QUrl EnginePage::url() const
{
    return m_page->url();
}

ScanPage::Committed EnginePage::committed() const
{
    const QWebEngineHistory *history = m_page->history();
    return { history->count(), history->currentItemIndex(), history->currentItem().lastVisited() };
}

void EnginePage::askSnapshot(quint64 ticket, bool mayDefer)
{
    // A page that may defer pictures answers true instead of a snapshot;
    // any other page is scanned in this one call.
    const QString script = mayDefer ? QStringLiteral("(%1) || %2").arg(mayDeferScript(), snapshotScript())
                                    : snapshotScript();
    runInOwnWorld(m_page, script, this,
                  [this, ticket](const QVariant &result) { m_events->snapshotAnswered(ticket, result); });
}

void EnginePage::startReveal(quint64 ticket)
{
    endReveal();
    qCDebug(lcScan, "reveal start %p %lld", static_cast<void *>(this), QDeadlineTimer::current().deadlineNSecs());
    m_reveal = new PageReveal(m_view, this);
    connect(m_reveal, &PageReveal::settled, this, [this, ticket] { m_events->revealSettled(ticket); });
    m_reveal->start();
}

void EnginePage::endReveal()
{
    if (!m_reveal)
        return;
    qCDebug(lcScan, "reveal end %p %lld", static_cast<void *>(this), QDeadlineTimer::current().deadlineNSecs());
    m_reveal->stop();
    m_reveal->deleteLater();
    m_reveal = nullptr;
}

void EnginePage::setLoadImages(bool load)
{
    m_page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, load);
}
