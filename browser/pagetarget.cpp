#include "pagetarget.h"

#include "browsercontext.h"
#include "devtools/browserprocess.h"
#include "devtools/devtoolsconnection.h"
#include "pagereveal.h"
#include "pagesettle.h"
#include "revealscripts.h"
#include "settlescripts.h"
#include "snapshotscript.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>

namespace {

// Off unless asked for (QT_LOGGING_RULES="tessavo.scan.debug=true"): when
// each reveal starts and ends, on the monotonic clock, for the bench to add up.
Q_LOGGING_CATEGORY(lcScan, "tessavo.scan", QtWarningMsg)

// The name of the scan's own script world in every document.
constexpr char WorldName[] = "tessavo";

// What a scan never uses, and so never fetches: it cannot change the
// address of an image element. A prefetch is among the page's own
// requests, told apart by its header: those are paused to be looked at.
const char *const UnfetchedTypes[] = { "Font", "Media", "Ping", "CSPViolationReport" };
constexpr char FetchType[] = "Fetch";

bool isPrefetch(const QJsonObject &headers)
{
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if ((it.key().compare(QLatin1String("Sec-Purpose"), Qt::CaseInsensitive) == 0
             || it.key().compare(QLatin1String("Purpose"), Qt::CaseInsensitive) == 0)
            && it.value().toString().contains(QLatin1String("prefetch")))
            return true;
    }
    return false;
}

// Loads of a new document, as the browser names them; the others stay in
// the document held.
bool loadsNewDocument(const QString &navigationType)
{
    return navigationType != QLatin1String("sameDocument") && navigationType != QLatin1String("historySameDocument");
}

// Why a load failed, in the words a user needs, from the browser's error
// name ("net::ERR_NAME_NOT_RESOLVED").
QString loadFailure(const QString &errorText)
{
    if (errorText == QLatin1String("net::ERR_NAME_NOT_RESOLVED")
        || errorText == QLatin1String("net::ERR_NAME_RESOLUTION_FAILED"))
        return PageTarget::tr("its host was not found");
    if (errorText == QLatin1String("net::ERR_CONNECTION_REFUSED"))
        return PageTarget::tr("the connection was refused");
    if (errorText == QLatin1String("net::ERR_CONNECTION_TIMED_OUT") || errorText == QLatin1String("net::ERR_TIMED_OUT"))
        return PageTarget::tr("the connection timed out");
    if (errorText.startsWith(QLatin1String("net::ERR_CERT_")) || errorText == QLatin1String("net::ERR_SSL_PROTOCOL_ERROR"))
        return PageTarget::tr("its certificate was not trusted (%1)").arg(errorText);
    return PageTarget::tr("it could not be loaded (%1)").arg(errorText);
}

// The languages a desktop browser of this user asks pages in: those of
// the user's locale, nearest first.
QString acceptLanguage()
{
    QStringList languages = QLocale::system().uiLanguages();
    languages.removeIf([](const QString &language) {
        return language == QLatin1String("C") || language == QLatin1String("POSIX");
    });
    if (languages.isEmpty())
        languages = { QStringLiteral("en-US"), QStringLiteral("en") };
    // The browser weighs them itself.
    return languages.join(u',');
}

// A desktop window's viewport, as tall as asked.
QJsonObject viewport(int height)
{
    return { { QStringLiteral("width"), PageTarget::ViewportWidth }, { QStringLiteral("height"), height },
             { QStringLiteral("deviceScaleFactor"), 1 }, { QStringLiteral("mobile"), false } };
}

} // namespace

PageTarget::PageTarget(BrowserProcess *browser, BrowserContext *context, Events *events, QObject *parent)
    : QObject(parent)
    , m_browser(browser)
    , m_context(context)
    , m_events(events)
    , m_settle(new PageSettle(this, this))
{
    connect(m_settle, &PageSettle::settled, this, [this](const QVariant &scan) {
        // The snapshot asked for next, as the page settled, is this one.
        m_settledScan = scan;
        m_events->settled(m_settleTicket);
        m_settledScan = QVariant();
    });
    open();
}

PageTarget::~PageTarget()
{
    close();
}

void PageTarget::open()
{
    DevToolsConnection *connection = m_browser ? m_browser->connection() : nullptr;
    if (!connection)
        return;
    // What this target is answered goes to this object, and to nothing
    // once the target has been closed.
    m_target = new QObject(this);
    // A page's end, the browser's included, reaches it once.
    connect(connection, &DevToolsConnection::closed, this, &PageTarget::ended, Qt::UniqueConnection);
    if (m_context)
        m_context->whenMade(m_target, [this](const QString &contextId) { create(contextId); });
    else
        create(QString());
}

void PageTarget::create(const QString &contextId)
{
    DevToolsConnection *connection = m_browser ? m_browser->connection() : nullptr;
    if (!connection)
        return;
    QJsonObject target{ { QStringLiteral("url"), QStringLiteral("about:blank") } };
    if (!contextId.isEmpty())
        target.insert(QStringLiteral("browserContextId"), contextId);
    connection->send(QStringLiteral("Target.createTarget"), target, {}, m_target, [this, connection](const DevToolsReply &reply) {
        if (browserGone())
            return;
        if (!reply.ok()) {
            ended(reply.error);
            return;
        }
        m_targetId = reply.result.value(QLatin1String("targetId")).toString();
        connection->send(QStringLiteral("Target.attachToTarget"),
                         { { QStringLiteral("targetId"), m_targetId }, { QStringLiteral("flatten"), true } }, {},
                         m_target, [this](const DevToolsReply &reply) {
            if (browserGone())
                return;
            if (!reply.ok()) {
                ended(reply.error);
                return;
            }
            attached(reply.result.value(QLatin1String("sessionId")).toString());
        });
    });
}

bool PageTarget::browserGone() const
{
    const DevToolsConnection *connection = m_browser ? m_browser->connection() : nullptr;
    return !connection || !connection->isOpen();
}

void PageTarget::command(const QString &method, const QJsonObject &params,
                         std::function<void(const DevToolsReply &reply)> done)
{
    m_session->send(method, params, m_target, [this, done = std::move(done)](const DevToolsReply &reply) {
        // What a dead page or browser could not answer is no answer of the
        // page: its end is told instead.
        if (m_crashed || browserGone())
            return;
        done(reply);
    });
}

void PageTarget::attached(const QString &sessionId)
{
    m_session = m_browser->connection()->session(sessionId, m_target);
    connect(m_session, &DevToolsSession::event, this, &PageTarget::pageEvent);
    connect(m_session, &DevToolsSession::event, m_settle, &PageSettle::pageEvent);

    setUp(QStringLiteral("Page.enable"), {});
    setUp(QStringLiteral("Page.setLifecycleEventsEnabled"), { { QStringLiteral("enabled"), true } });
    setUp(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), { { QStringLiteral("source"), noDialogsScript() } });
    setUp(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), { { QStringLiteral("source"), deferralSignScript() } });
    setUp(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
          { { QStringLiteral("source"), deferralListenerScript() }, { QStringLiteral("worldName"), QLatin1String(WorldName) } });
    setUp(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), { { QStringLiteral("source"), timerSignScript() } });
    setUp(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
          { { QStringLiteral("source"), timerListenerScript() }, { QStringLiteral("worldName"), QLatin1String(WorldName) } });
    // The page's requests, to know when its work has settled; no body is kept.
    setUp(QStringLiteral("Network.enable"), { { QStringLiteral("maxTotalBufferSize"), 0 },
                                              { QStringLiteral("maxResourceBufferSize"), 0 } });
    setUp(QStringLiteral("Emulation.setDeviceMetricsOverride"), viewport(ViewportHeight));
    QJsonArray patterns{ QJsonObject{ { QStringLiteral("resourceType"), QLatin1String(FetchType) } } };
    for (const char *type : UnfetchedTypes)
        patterns.append(QJsonObject{ { QStringLiteral("resourceType"), QLatin1String(type) } });
    setUp(QStringLiteral("Fetch.enable"), { { QStringLiteral("patterns"), patterns } });
    // Asked for as the desktop browser of its version asks.
    introduce();
}

void PageTarget::introduce()
{
    const BrowserIdentity &identity = *m_browser->identity();
    m_introduced = true;
    setUp(QStringLiteral("Emulation.setUserAgentOverride"),
          { { QStringLiteral("userAgent"), identity.userAgent }, { QStringLiteral("acceptLanguage"), acceptLanguage() },
            { QStringLiteral("userAgentMetadata"), identity.metadata } });
}

void PageTarget::setUp(const QString &method, const QJsonObject &params)
{
    // Commands are taken once all of these have been answered: a page
    // loaded before would not tell of its load.
    ++m_settingUp;
    command(method, params, [this](const DevToolsReply &) {
        if (--m_settingUp > 0 || !m_introduced)
            return;
        m_ready = true;
        for (const auto &step : std::exchange(m_waiting, {}))
            step();
    });
}

void PageTarget::whenReady(std::function<void()> step)
{
    if (m_ready)
        step();
    else
        m_waiting.append(std::move(step));
}

void PageTarget::close()
{
    endReveal();
    m_settle->reset();
    if (!m_targetId.isEmpty() && m_browser && m_browser->connection())
        m_browser->connection()->send(QStringLiteral("Target.closeTarget"), { { QStringLiteral("targetId"), m_targetId } });
    delete m_target.data();
    m_targetId.clear();
    m_ready = false;
    m_introduced = false;
    m_settingUp = 0;
    m_waiting.clear();
    m_documentLoader.clear();
    m_documentUrl.clear();
    m_world.reset();
    m_worldAsked = false;
    m_worldWaiting.clear();
    m_newestLoader.clear();
    m_loadedLoader.clear();
    m_reportedLoader.clear();
    m_refreshDue = false;
    m_crashed = false;
}

void PageTarget::replace()
{
    close();
    m_heapBytes = 0;
    open();
}

void PageTarget::ended(const QString &why)
{
    if (m_ended)
        return;
    m_ended = true;
    // Told from the event loop: whoever hears it may close this page.
    QMetaObject::invokeMethod(this, [this, why] { m_events->processEnded(why); }, Qt::QueuedConnection);
}

void PageTarget::load(quint64 ticket, const QUrl &url)
{
    m_loadTicket = ticket;
    whenReady([this, ticket, url] {
        command(QStringLiteral("Page.navigate"), { { QStringLiteral("url"), url.toString(QUrl::FullyEncoded) } },
                [this, ticket](const DevToolsReply &reply) {
            Navigation navigation;
            if (!reply.ok()) {
                // Not an address it takes.
                navigation.noDocument = true;
                navigation.failure = tr("it could not be loaded (%1)").arg(reply.error);
            } else {
                navigation.loader = reply.result.value(QLatin1String("loaderId")).toString();
                const QString error = reply.result.value(QLatin1String("errorText")).toString();
                if (error == QLatin1String("net::ERR_ABORTED")) {
                    // With a loader it brought nothing to show (no content, a
                    // download); without one it ran in the document (javascript:).
                    navigation.noDocument = !navigation.loader.isEmpty();
                    if (!navigation.noDocument)
                        navigation.loader.clear();
                } else if (!error.isEmpty()) {
                    navigation.noDocument = true;
                    navigation.failure = loadFailure(error);
                }
            }
            m_events->navigated(ticket, navigation);
        });
    });
}

void PageTarget::stopLoading()
{
    whenReady([this] { m_session->send(QStringLiteral("Page.stopLoading")); });
}

void PageTarget::interrupt()
{
    whenReady([this] { m_session->send(QStringLiteral("Runtime.terminateExecution")); });
}

QString PageTarget::snapshotExpression(bool mayDefer)
{
    // A page that may defer pictures answers true instead of a snapshot;
    // any other page answers the snapshot's first piece.
    return mayDefer ? QStringLiteral("(%1) || %2").arg(mayDeferScript(), snapshotScript()) : snapshotScript();
}

void PageTarget::askSnapshot(quint64 ticket, bool mayDefer)
{
    m_snapshotTicket = ticket;
    if (m_settledScan.isValid() && m_settledScanMayDefer == mayDefer) {
        // The look that found the page settled took its first piece already.
        QMetaObject::invokeMethod(this, [this, ticket, scan = std::exchange(m_settledScan, QVariant())] {
            snapshotStarted(ticket, scan);
        }, Qt::QueuedConnection);
        return;
    }
    evaluate(snapshotExpression(mayDefer), this,
             [this, ticket](const QVariant &result) { snapshotStarted(ticket, result); });
}

void PageTarget::snapshotStarted(quint64 ticket, const QVariant &answer)
{
    if (answer.typeId() == QMetaType::Bool)
        m_events->snapshotAnswered(ticket, answer);
    else
        readSnapshot(ticket, answer, {});
}

void PageTarget::readSnapshot(quint64 ticket, const QVariant &answer, QStringList pieces)
{
    // A newer snapshot has taken the list's place in the page.
    if (ticket != m_snapshotTicket)
        return;
    const std::optional<SnapshotPiece> piece = readSnapshotPiece(answer);
    if (!piece) {
        m_events->snapshotAnswered(ticket, QVariant());
        return;
    }
    pieces.append(piece->text);
    if (!piece->more) {
        m_events->snapshotAnswered(ticket, pieces);
        return;
    }
    evaluate(snapshotPieceScript(), this, [this, ticket, pieces = std::move(pieces)](const QVariant &result) mutable {
        readSnapshot(ticket, result, std::move(pieces));
    });
}

void PageTarget::startSettle(quint64 ticket, int boundMs)
{
    m_settleTicket = ticket;
    // The scan that follows a settle: of a page not yet revealed, or of one revealed.
    m_settledScanMayDefer = !m_reveal;
    m_settle->start(snapshotExpression(m_settledScanMayDefer), boundMs);
}

void PageTarget::endSettle()
{
    m_settle->stop();
}

void PageTarget::startReveal(quint64 ticket)
{
    endReveal();
    qCDebug(lcScan, "reveal start %p %lld", static_cast<void *>(this), QDeadlineTimer::current().deadlineNSecs());
    m_reveal = new PageReveal(this, this);
    connect(m_reveal, &PageReveal::settled, this, [this, ticket] { m_events->revealSettled(ticket); });
    m_reveal->start();
}

void PageTarget::endReveal()
{
    if (!m_reveal)
        return;
    qCDebug(lcScan, "reveal end %p %lld", static_cast<void *>(this), QDeadlineTimer::current().deadlineNSecs());
    m_reveal->stop();
    m_reveal->deleteLater();
    m_reveal = nullptr;
}

void PageTarget::setViewportHeight(int height)
{
    if (m_session)
        m_session->send(QStringLiteral("Emulation.setDeviceMetricsOverride"), viewport(height));
}

void PageTarget::evaluate(const QString &script, QObject *receiver, std::function<void(const QVariant &result)> done)
{
    whenReady([this, script, receiver = QPointer<QObject>(receiver), done = std::move(done)] {
        if (m_world) {
            evaluateIn(*m_world, script, receiver, done);
            return;
        }
        m_worldWaiting.append([this, script, receiver, done](std::optional<int> world) {
            if (world)
                evaluateIn(*world, script, receiver, done);
            else if (receiver)
                done(QVariant());
        });
        askWorld();
    });
}

void PageTarget::askWorld()
{
    // Once for each document, the world its listener runs in: asked for as
    // soon as the document is there, so that it is known by its scan.
    if (m_worldAsked || !m_session)
        return;
    m_worldAsked = true;
    const QString loader = m_documentLoader;
    command(QStringLiteral("Page.createIsolatedWorld"),
            { { QStringLiteral("frameId"), m_targetId }, { QStringLiteral("worldName"), QLatin1String(WorldName) } },
            [this, loader](const DevToolsReply &reply) {
        std::optional<int> world;
        if (reply.ok())
            world = reply.result.value(QLatin1String("executionContextId")).toInt();
        if (loader == m_documentLoader) {
            m_world = world;
            m_worldAsked = false;
        }
        for (const auto &waiting : std::exchange(m_worldWaiting, {}))
            waiting(world);
    });
}

void PageTarget::evaluateIn(int context, const QString &script, const QPointer<QObject> &receiver,
                            std::function<void(const QVariant &result)> done)
{
    if (!receiver)
        return;
    command(QStringLiteral("Runtime.evaluate"),
            { { QStringLiteral("expression"), script }, { QStringLiteral("contextId"), context },
              { QStringLiteral("returnByValue"), true }, { QStringLiteral("awaitPromise"), true } },
            [this, context, receiver, done](const DevToolsReply &reply) {
        if (!receiver)
            return;
        if (!reply.ok() || reply.result.contains(QLatin1String("exceptionDetails"))) {
            // A world of a document gone is made anew for the next.
            if (m_world == context)
                m_world.reset();
            done(QVariant());
            return;
        }
        done(reply.result.value(QLatin1String("result")).toObject().value(QLatin1String("value")).toVariant());
    });
}

void PageTarget::pageEvent(const QString &method, const QJsonObject &params)
{
    const bool mainFrame = params.value(QLatin1String("frameId")).toString() == m_targetId;
    if (method == QLatin1String("Page.lifecycleEvent")) {
        if (mainFrame && params.value(QLatin1String("name")).toString() == QLatin1String("load")) {
            m_loadedLoader = params.value(QLatin1String("loaderId")).toString();
            reportLoadEnded();
        }
    } else if (method == QLatin1String("Page.frameStartedNavigating")) {
        if (mainFrame && loadsNewDocument(params.value(QLatin1String("navigationType")).toString())) {
            m_newestLoader = params.value(QLatin1String("loaderId")).toString();
            m_stoppedLoading = false;
            m_events->loadStarted(m_newestLoader);
        }
    } else if (method == QLatin1String("Page.frameNavigated")) {
        const QJsonObject frame = params.value(QLatin1String("frame")).toObject();
        if (!frame.contains(QLatin1String("parentId"))) {
            m_documentLoader = frame.value(QLatin1String("loaderId")).toString();
            m_documentUrl = QUrl(frame.value(QLatin1String("url")).toString()
                                 + frame.value(QLatin1String("urlFragment")).toString());
            m_world.reset();
            m_worldAsked = false;
            if (m_ready)
                askWorld();
        }
    } else if (method == QLatin1String("Page.navigatedWithinDocument")) {
        if (mainFrame)
            m_documentUrl = QUrl(params.value(QLatin1String("url")).toString());
    } else if (method == QLatin1String("Page.frameStartedLoading")) {
        if (mainFrame)
            m_stoppedLoading = false;
    } else if (method == QLatin1String("Page.frameStoppedLoading")) {
        if (mainFrame) {
            m_stoppedLoading = true;
            reportLoadEnded();
        }
    } else if (method == QLatin1String("Page.frameScheduledNavigation")) {
        // A refresh or a script that moves the page on at once: its load
        // comes next, and the page before it is not the one to scan.
        if (mainFrame && params.value(QLatin1String("delay")).toDouble() <= 0)
            m_refreshDue = true;
    } else if (method == QLatin1String("Page.frameClearedScheduledNavigation")) {
        if (mainFrame) {
            m_refreshDue = false;
            reportLoadEnded();
        }
    } else if (method == QLatin1String("Page.javascriptDialogOpening")) {
        // Nobody is there to answer: no to everything, and a page that asks
        // before it is left is left.
        const bool leaving = params.value(QLatin1String("type")).toString() == QLatin1String("beforeunload");
        m_session->send(QStringLiteral("Page.handleJavaScriptDialog"), { { QStringLiteral("accept"), leaving } });
    } else if (method == QLatin1String("Fetch.requestPaused")) {
        const QJsonValue request = params.value(QLatin1String("requestId"));
        const QString type = params.value(QLatin1String("resourceType")).toString();
        const bool unfetched = std::any_of(std::begin(UnfetchedTypes), std::end(UnfetchedTypes),
                                           [&type](const char *name) { return type == QLatin1String(name); });
        if (!unfetched
            && !isPrefetch(params.value(QLatin1String("request")).toObject().value(QLatin1String("headers")).toObject())) {
            m_session->send(QStringLiteral("Fetch.continueRequest"), { { QStringLiteral("requestId"), request } });
            return;
        }
        m_session->send(QStringLiteral("Fetch.failRequest"), { { QStringLiteral("requestId"), request },
                                                               { QStringLiteral("errorReason"), QStringLiteral("BlockedByClient") } });
    } else if (method == QLatin1String("Inspector.targetCrashed")) {
        crashed();
    }
}

void PageTarget::crashed()
{
    if (m_crashed)
        return;
    // What waited on the dead page process is never answered: it is failed
    // first, and nothing more goes to it. The next load waits for a fresh
    // target, so that it is never sent to the crashed one.
    m_crashed = true;
    m_ready = false;
    // Ended here for its memory, or crashed by itself.
    QString why = m_browser ? m_browser->pageEndReason() : QString();
    if (why.isEmpty())
        why = tr("its page process crashed");
    m_session->failWaiting(why);
    const quint64 turn = m_loadTicket;
    QMetaObject::invokeMethod(this, [this, turn, why] {
        // Unless the page was closed meanwhile, loads asked since go to the fresh one.
        if (!m_crashed)
            return;
        QList<std::function<void()>> waiting = std::exchange(m_waiting, {});
        replace();
        m_waiting = std::move(waiting);
        // Told last: a load asked since is a turn of its own.
        if (turn == m_loadTicket)
            m_events->processEnded(why);
    }, Qt::QueuedConnection);
}

void PageTarget::reportLoadEnded()
{
    if (m_newestLoader.isEmpty() || m_loadedLoader != m_newestLoader || !m_stoppedLoading || m_refreshDue
        || m_reportedLoader == m_newestLoader)
        return;
    m_reportedLoader = m_newestLoader;
    // Asked before anything the end of the load starts, so its answer comes first.
    askHeapUsage();
    m_events->loadEnded(m_newestLoader);
}

void PageTarget::askHeapUsage()
{
    command(QStringLiteral("Runtime.getHeapUsage"), {}, [this](const DevToolsReply &reply) {
        if (reply.ok())
            m_heapBytes = qint64(reply.result.value(QLatin1String("usedSize")).toDouble()
                                 + reply.result.value(QLatin1String("embedderHeapUsedSize")).toDouble());
    });
}
