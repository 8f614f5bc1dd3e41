#include "enginepage.h"

#include "hiddenpage.h"
#include "ownworldscript.h"
#include "pagereveal.h"
#include "revealscripts.h"
#include "snapshotscript.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <csignal>
#include <sys/types.h>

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

// Why a load failed, in the words a user needs; empty for a load that
// did not fail (done, stopped, or overtaken by another).
QString loadFailure(const QWebEngineLoadingInfo &info)
{
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return QString();
    const int code = info.errorCode();
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return EnginePage::tr("the server answered with status %1").arg(code);
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return EnginePage::tr("its certificate was not trusted (%1)").arg(info.errorString());
    default:
        break;
    }
    // Chromium's network error codes.
    switch (code) {
    case -3:     // ERR_ABORTED: stopped, or overtaken by another load
        return QString();
    case -105:   // ERR_NAME_NOT_RESOLVED
    case -137:   // ERR_NAME_RESOLUTION_FAILED
        return EnginePage::tr("its host was not found");
    case -102:   // ERR_CONNECTION_REFUSED
        return EnginePage::tr("the connection was refused");
    case -118:   // ERR_CONNECTION_TIMED_OUT
        return EnginePage::tr("the connection timed out");
    default:
        break;
    }
    return EnginePage::tr("it could not be loaded (%1)").arg(info.errorString());
}

// Render processes ended here because a page in them would not answer:
// the other pages they held are told so, and are loaded again.
QSet<qint64> &processesEndedOnPurpose()
{
    static QSet<qint64> pids;
    return pids;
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
    , m_profile(profile)
    , m_loadImages(loadImages)
    , m_events(events)
{
    makePage();
}

void EnginePage::makePage()
{
    m_page = new HiddenPage(m_profile, this);
    m_view = new QWebEngineView;
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    // Shown or not, it must not keep the program open or take the focus.
    m_view->setAttribute(Qt::WA_QuitOnClose, false);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    PageReveal::prepareView(m_view);
    m_view->setPage(m_page);
    setLoadImages(m_loadImages);
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-sign"),
                                                    deferralSignScript(), QWebEngineScript::MainWorld));
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-deferral-listener"),
                                                    deferralListenerScript(),
                                                    QWebEngineScript::ApplicationWorld));
    m_page->scripts().insert(documentCreationScript(QStringLiteral("tessavo-layout-after-styles"),
                                                    layoutAfterStylesScript(),
                                                    QWebEngineScript::ApplicationWorld));

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_events->loadStarted(); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            m_events->loadEnded(loadFailure(info));
    });
    // The process id is gone by the time its end is told.
    connect(m_page, &QWebEnginePage::renderProcessPidChanged, this, [this](qint64 pid) {
        if (pid > 0)
            m_pid = pid;
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                m_events->processEnded(renderProcessEnded(status, exitCode),
                                       processesEndedOnPurpose().contains(m_pid));
            });
}

EnginePage::~EnginePage()
{
    delete m_reveal.data();
    delete m_view.data();
    delete m_page.data();
}

void EnginePage::replace()
{
    const qint64 pid = m_page->renderProcessPid() > 0 ? m_page->renderProcessPid() : 0;
    // Nothing of the old page reports any more, its end included.
    m_page->disconnect(this);
    delete m_reveal.data();
    delete m_view.data();
    delete m_page.data();
    m_pid = 0;
    makePage();
    // A script that never yields keeps its process busy for good, and the
    // engine gives the next page of the same site the same process: it is
    // ended, and the pages it also held load again elsewhere.
    if (pid > 0) {
        processesEndedOnPurpose().insert(pid);
        ::kill(pid_t(pid), SIGKILL);
    }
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
