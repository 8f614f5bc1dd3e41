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
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        // Its end reads as the peer closing; anything else is said as it is.
        closeWith(error == QLocalSocket::PeerClosedError ? tr("the browser ended") : m_socket->errorString());
    });
    if (!m_socket->setSocketDescriptor(fd))
        closeWith(m_socket->errorString());
}

DevToolsConnection::~DevToolsConnection()
{
    // Nobody is told any more: what waits goes with its owner.
    m_socket->disconnect(this);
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
    if (done)
        m_waiting.insert(id, { sessionId, context, std::move(done) });
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    qCDebug(lcDevTools, "-> %.300s", text.constData());
    m_socket->write(text + '\0');
}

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
    m_sessions.insert(sessionId, session);
    return session;
}

void DevToolsConnection::forget(DevToolsSession *session)
{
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
    m_incoming += m_socket->readAll();
    // Whatever a message's handler does, this object may be gone after it.
    const QPointer<DevToolsConnection> self(this);
    qsizetype start = 0;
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
        const Waiting waiting = m_waiting.take(id.toInteger());
        if (!waiting.done || !waiting.context)
            return;
        const QJsonObject error = json.value(QLatin1String("error")).toObject();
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
    m_socket->disconnect(this);
    m_socket->abort();
    const QPointer<DevToolsConnection> self(this);
    failWaiting(why, std::nullopt);
    if (self)
        Q_EMIT closed(why);
}

void DevToolsConnection::failWaiting(const QString &why, const std::optional<QString> &sessionId)
{
    const QPointer<DevToolsConnection> self(this);
    // Each fails once, in the order they were sent.
    QList<qint64> ids;
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
        if (!sessionId || it->sessionId == *sessionId)
            ids.append(it.key());
    }
    std::sort(ids.begin(), ids.end());
    for (const qint64 id : std::as_const(ids)) {
        const Waiting waiting = m_waiting.take(id);
        if (waiting.done && waiting.context)
            waiting.done({ {}, why });
        if (!self)
            return;
    }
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
    if (m_connection) {
        m_connection->send(method, params, m_id, context, std::move(done));
        return;
    }
    // The connection has gone: this command fails as its others did.
    DevToolsConnection::failLater(this, DevToolsConnection::tr("the browser ended"), context, std::move(done));
}

void DevToolsSession::failWaiting(const QString &why)
{
    if (m_connection)
        m_connection->failWaiting(why, m_id);
}

void DevToolsSession::send(const QString &method, const QJsonObject &params)
{
    if (m_connection)
        m_connection->send(method, params, m_id);
}
