/*
 * Carries commands and events between this program and a browser over a local socket, as JSON
 * texts that each end in a NUL byte. send() numbers a command and stores its handler under that
 * number; readMessages() cuts the incoming bytes into messages, and dispatch() either takes the
 * handler out again for an answer or emits an event on the connection or the session it names.
 * Closing, detachment and the timer's watch() take handlers out of the same table and run them
 * later from the event loop. Taking a handler out before calling it is what keeps it from being
 * called twice.
 */
#include "devtoolsconnection.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <algorithm>
#include <utility>

namespace {

// Off unless asked for (QT_LOGGING_RULES="tessavo.devtools.debug=true"):
// every message either way, to see what the browser was told and said.
Q_LOGGING_CATEGORY(lcDevTools, "tessavo.devtools", QtWarningMsg)

} // namespace

DevToolsConnection::DevToolsConnection(int fd, QObject *parent)
    : QObject(parent)
    , m_socket(new QLocalSocket(this))
{
    connect(m_socket, &QLocalSocket::readyRead, this, &DevToolsConnection::readMessages);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] { closeWith(tr("the browser ended")); });
    // The end of the peer can raise both this signal and disconnected; closeWith() acts on the
    // first and ignores the second.
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        // Its end reads as the peer closing; anything else is said as it is.
        closeWith(error == QLocalSocket::PeerClosedError ? tr("the browser ended") : m_socket->errorString());
    });
    m_watch.setInterval(HeartbeatMs);
    connect(&m_watch, &QTimer::timeout, this, &DevToolsConnection::watch);
    // A failure here closes the connection inside the constructor, but closed() is queued, so an
    // owner that connects to it right after construction still hears it.
    if (!m_socket->setSocketDescriptor(fd))
        closeWith(m_socket->errorString());
}

DevToolsConnection::~DevToolsConnection()
{
    // Nobody is told any more: what waits goes with its owner.
    m_socket->disconnect(this);
    // Failures already queued on this object are dropped with it too.
    m_waiting.clear();
}

void DevToolsConnection::send(const QString &method, const QJsonObject &params, const QString &sessionId,
                              QObject *context, Answer done)
{
    const qint64 id = m_nextId++;
    if (!m_open) {
        // Failed as every waiting command failed.
        failLater(this, m_closeReason, context, std::move(done));
        return;
    }
    QJsonObject message{ { QStringLiteral("id"), id }, { QStringLiteral("method"), method },
                         { QStringLiteral("params"), params } };
    if (!sessionId.isEmpty())
        message.insert(QStringLiteral("sessionId"), sessionId);
    // A command without a handler is not recorded: its answer finds no entry in dispatch() and is
    // ignored, and it has no deadline and does not start the watch.
    if (done) {
        // The browser's silence counts from the first command it owes.
        if (m_waiting.isEmpty()) {
            // Both clocks start afresh, so idle time, when no answer was owed, does not count as
            // silence.
            m_heard.start();
            m_watched.start();
            m_watch.start();
        }
        m_waiting.insert(id, { sessionId, context, std::move(done), QDeadlineTimer(m_commandDeadlineMs) });
    }
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    qCDebug(lcDevTools, "-> %.300s", text.constData());
    // Compact JSON writes a NUL inside a string as an escape, so the byte added here is the only
    // one and the receiver can split on it.
    m_socket->write(text + '\0');
}

// The queued call belongs to host and is dropped if host goes first; context is held weakly and
// looked at when the call runs.
void DevToolsConnection::failLater(QObject *host, const QString &why, QObject *context, Answer done)
{
    // From the event loop, as an answer would come.
    QMetaObject::invokeMethod(host, [why, context = QPointer<QObject>(context), done = std::move(done)] {
        if (context && done)
            done({ {}, why });
    }, Qt::QueuedConnection);
}

void DevToolsConnection::send(const QString &method, const QJsonObject &params, const QString &sessionId)
{
    send(method, params, sessionId, nullptr, nullptr);
}

DevToolsSession *DevToolsConnection::session(const QString &sessionId, QObject *parent)
{
    auto *session = new DevToolsSession(this, sessionId, parent);
    // A second session with the same id takes over the entry, and events then reach the newer
    // object.
    m_sessions.insert(sessionId, session);
    return session;
}

void DevToolsConnection::forget(DevToolsSession *session)
{
    // The entry may by now belong to a newer session with the same id, which must keep its events,
    // so the pointer is compared before erasing.
    const auto found = m_sessions.constFind(session->id());
    if (found != m_sessions.cend() && (found->isNull() || found->data() == session))
        m_sessions.erase(found);
}

void DevToolsConnection::close(const QString &why)
{
    closeWith(why.isEmpty() ? tr("the browser was closed") : why);
}

void DevToolsConnection::readMessages()
{
    const QByteArray read = m_socket->readAll();
    // Any bytes are a sign of life, even part of a message.
    if (!read.isEmpty())
        m_heard.start();
    m_incoming += read;
    // Whatever a message's handler does, this object may be gone after it.
    const QPointer<DevToolsConnection> self(this);
    qsizetype start = 0;
    // With A, NUL, B, NUL, C buffered, A and B are dispatched, start ends at 4, and the unfinished
    // C stays for the next read. Each message points into m_incoming without a copy, so the buffer
    // is cut after the loop and must not change during it. A handler may close the connection,
    // which leaves the rest undispatched.
    for (qsizetype end; self && m_open && (end = m_incoming.indexOf('\0', start)) >= 0; start = end + 1)
        dispatch(QByteArray::fromRawData(m_incoming.constData() + start, end - start));
    if (self)
        m_incoming.remove(0, start);
}

void DevToolsConnection::dispatch(const QByteArray &message)
{
    qCDebug(lcDevTools, "<- %.2000s", message.constData());
    const QJsonObject json = QJsonDocument::fromJson(message).object();
    const auto id = json.value(QLatin1String("id"));
    if (!id.isUndefined()) {
        // An unknown id, such as that of a command already failed by its deadline, yields an empty
        // entry and is ignored.
        const Waiting waiting = m_waiting.take(id.toInteger());
        if (!waiting.done || !waiting.context)
            return;
        const QJsonObject error = json.value(QLatin1String("error")).toObject();
        // Success passes a null QString, because ok() tests for null, not for empty.
        if (error.isEmpty())
            waiting.done({ json.value(QLatin1String("result")).toObject(), QString() });
        else
            waiting.done({ {}, error.value(QLatin1String("message")).toString(QStringLiteral("no answer")) });
        return;
    }
    const QString method = json.value(QLatin1String("method")).toString();
    const QJsonObject params = json.value(QLatin1String("params")).toObject();
    const QString sessionId = json.value(QLatin1String("sessionId")).toString();
    if (sessionId.isEmpty()) {
        // The session is marked before browserEvent goes out, so a handler that sends on it gets a
        // failure. Commands already waiting fail from the queue, after this signal.
        if (method == QLatin1String("Target.detachedFromTarget"))
            detached(params.value(QLatin1String("sessionId")).toString());
        Q_EMIT browserEvent(method, params);
        return;
    }
    // A session nobody holds any more (a page closed) tells nobody.
    if (const QPointer<DevToolsSession> session = m_sessions.value(sessionId))
        Q_EMIT session->event(method, params);
}

void DevToolsConnection::closeWith(const QString &why)
{
    if (!m_open)
        return;
    m_open = false;
    m_closeReason = why;
    m_watch.stop();
    // Cut before abort(), whose own signals would otherwise come back here.
    m_socket->disconnect(this);
    m_socket->abort();
    // Those who wait hear of it first, then those who watch the connection.
    failWaiting(why, std::nullopt, [this, why] { Q_EMIT closed(why); });
}

void DevToolsConnection::failWaiting(const QString &why, const std::optional<QString> &sessionId,
                                     std::function<void()> after)
{
    QList<qint64> ids;
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
        if (!sessionId || it->sessionId == *sessionId)
            ids.append(it.key());
    }
    // The hash has no order, but ids grow with each send, so sorting them restores the order sent.
    std::sort(ids.begin(), ids.end());
    QList<Waiting> failed;
    for (const qint64 id : std::as_const(ids))
        failed.append(m_waiting.take(id));
    if (m_waiting.isEmpty())
        m_watch.stop();
    // closeWith() passes after, so closed() is emitted even when no command was waiting.
    if (failed.isEmpty() && !after)
        return;
    QMetaObject::invokeMethod(this, [this, failed = std::move(failed), why, after = std::move(after)] {
        const QPointer<DevToolsConnection> self(this);
        fail(failed, why);
        if (self && after)
            after();
    }, Qt::QueuedConnection);
}

// Works on its own copy and uses no member, so the loop can go on if a handler deletes the
// connection.
void DevToolsConnection::fail(QList<Waiting> waiting, const QString &why)
{
    // A handler may end whatever the others answer to: each is looked at
    // just before it is called.
    for (Waiting &command : waiting) {
        if (command.done && command.context)
            command.done({ {}, why });
    }
}

void DevToolsConnection::detached(const QString &sessionId)
{
    // Nothing sent on it is answered any more.
    if (const QPointer<DevToolsSession> session = m_sessions.take(sessionId))
        session->m_detached = true;
    failWaiting(tr("the page was closed"), sessionId);
}

void DevToolsConnection::watch()
{
    if (!m_open || m_waiting.isEmpty()) {
        m_watch.stop();
        return;
    }
    // Where this program was held up itself, what the browser said may
    // still be unread: its silence counts from now.
    if (m_watched.restart() > 2 * HeartbeatMs)
        m_heard.start();
    const qint64 silence = m_heard.elapsed();
    // With the last bytes at 0 s, the look at about 1 s asks the version and the one at about 5 s
    // closes.
    if (silence >= SilenceLimitMs) {
        closeWith(tr("the browser stopped answering"));
        return;
    }
    // The table is not empty here, so this send() leaves m_heard alone and the silence keeps
    // growing towards the limit.
    if (silence >= HeartbeatMs && !m_asked) {
        // Any answer will do: a browser that gives none has stopped.
        m_asked = true;
        send(QStringLiteral("Browser.getVersion"), {}, {}, this, [this](const DevToolsReply &) { m_asked = false; });
    }
    QList<Waiting> late;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // Catches a command left unanswered by a browser that still talks. Looks come about once a
        // second, so a failure can trail its deadline by that much.
        if (it->deadline.hasExpired()) {
            late.append(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    if (late.isEmpty())
        return;
    QMetaObject::invokeMethod(this, [late = std::move(late), why = tr("no answer within %1 s").arg(m_commandDeadlineMs / 1000.0)] {
        fail(late, why);
    }, Qt::QueuedConnection);
}

DevToolsSession::DevToolsSession(DevToolsConnection *connection, const QString &id, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_id(id)
{
}

DevToolsSession::~DevToolsSession()
{
    if (m_connection)
        m_connection->forget(this);
}

void DevToolsSession::send(const QString &method, const QJsonObject &params, QObject *context,
                           DevToolsConnection::Answer done)
{
    // Tested before the connection, so a closed page is given as the reason even when the browser
    // has gone too.
    if (m_detached) {
        DevToolsConnection::failLater(this, DevToolsConnection::tr("the page was closed"), context, std::move(done));
        return;
    }
    if (m_connection) {
        m_connection->send(method, params, m_id, context, std::move(done));
        return;
    }
    // The connection has gone: this command fails as its others did.
    DevToolsConnection::failLater(this, DevToolsConnection::tr("the browser ended"), context, std::move(done));
}

void DevToolsSession::failWaiting(const QString &why)
{
    // The session is not marked detached: later commands on it are still sent.
    if (m_connection)
        m_connection->failWaiting(why, m_id);
}

void DevToolsSession::send(const QString &method, const QJsonObject &params)
{
    // Dropped silently otherwise, as there is no handler to tell.
    if (m_connection && !m_detached)
        m_connection->send(method, params, m_id);
}
