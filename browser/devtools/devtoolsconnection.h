#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class DevToolsSession;
class QLocalSocket;

// What a command came back with: its result, or why it has none (the
// browser's error, or the connection's end).
struct DevToolsReply
{
    QJsonObject result;
    QString error;
    bool ok() const { return error.isNull(); }
};

// One connection to a browser over its DevTools pipe: JSON messages, each
// ended by a NUL byte. Every command is answered once, by its id; events
// go to the flat session they name, or are the browser's own. When the
// connection closes (the browser ended, or close()), every command still
// waiting fails, once, and nothing more arrives; closed() follows those
// failures. Failures always come from the event loop, never from inside
// the call that caused them.
//
// Every command has a deadline. While commands wait, a browser that has
// said nothing for a while is asked its version; one that still says
// nothing is taken for stopped, and the connection closes with that reason.
// A session the browser detaches (its target closed) fails what waits on it.
class DevToolsConnection : public QObject
{
    Q_OBJECT
public:
    using Answer = std::function<void(const DevToolsReply &reply)>;

    // A command not answered by then fails (tests may shorten it).
    static constexpr int CommandDeadlineMs = 60 * 1000;
    void setCommandDeadline(int ms) { m_commandDeadlineMs = ms; }
    // Silence while commands wait: a question of its own after this long,
    // and the browser given up for stopped after this long.
    static constexpr int HeartbeatMs = 1000;
    static constexpr int SilenceLimitMs = 5000;

    // fd: this side of a connected socket pair, taken over.
    explicit DevToolsConnection(int fd, QObject *parent = nullptr);
    ~DevToolsConnection() override;

    // Sends a command of the browser (empty sessionId) or of a session.
    // done is called once, from the event loop, unless context has gone.
    void send(const QString &method, const QJsonObject &params, const QString &sessionId, QObject *context,
              Answer done);
    // A command whose answer nobody needs.
    void send(const QString &method, const QJsonObject &params = {}, const QString &sessionId = {});

    // The events of a session arrive at the object this makes, a child of
    // parent; they stop when it goes.
    DevToolsSession *session(const QString &sessionId, QObject *parent);

    bool isOpen() const { return m_open; }
    // Ends the connection: the browser reads its end and quits. What still
    // waits fails with why.
    void close(const QString &why = QString());
    // Commands sent and not yet answered or failed, for tests.
    qsizetype waitingCount() const { return m_waiting.size(); }

Q_SIGNALS:
    // An event without a session: the browser's own (targets made, gone, crashed).
    void browserEvent(const QString &method, const QJsonObject &params);
    void closed(const QString &why);

private:
    struct Waiting
    {
        QString sessionId;
        QPointer<QObject> context;
        Answer done;
        QDeadlineTimer deadline;
    };

    static void failLater(QObject *host, const QString &why, QObject *context, Answer done);
    void readMessages();
    void dispatch(const QByteArray &message);
    void closeWith(const QString &why);
    // Takes out the commands waiting on sessionId, or on every session, and
    // fails each once, in the order sent, from the event loop; then runs after.
    void failWaiting(const QString &why, const std::optional<QString> &sessionId,
                     std::function<void()> after = nullptr);
    static void fail(QList<Waiting> waiting, const QString &why);
    void detached(const QString &sessionId);
    void watch();
    void forget(DevToolsSession *session);

    QLocalSocket *m_socket;
    QByteArray m_incoming;
    qint64 m_nextId = 1;
    QHash<qint64, Waiting> m_waiting;
    QHash<QString, QPointer<DevToolsSession>> m_sessions;
    QTimer m_watch;              // runs while commands wait
    QElapsedTimer m_heard;       // since the browser last said anything, or was first waited for
    QElapsedTimer m_watched;     // since the last look
    bool m_asked = false;        // its version asked for the silence, not yet answered
    int m_commandDeadlineMs = CommandDeadlineMs;
    bool m_open = true;
    QString m_closeReason;

    friend class DevToolsSession;
};

// The events of one flat session. Commands go through the connection with
// the session's id.
class DevToolsSession : public QObject
{
    Q_OBJECT
public:
    ~DevToolsSession() override;

    const QString &id() const { return m_id; }
    void send(const QString &method, const QJsonObject &params, QObject *context, DevToolsConnection::Answer done);
    void send(const QString &method, const QJsonObject &params = {});
    // Its target crashed: what waits on it is never answered, so it fails
    // (from the event loop).
    void failWaiting(const QString &why);

Q_SIGNALS:
    void event(const QString &method, const QJsonObject &params);

private:
    DevToolsSession(DevToolsConnection *connection, const QString &id, QObject *parent);

    QPointer<DevToolsConnection> m_connection;
    QString m_id;
    bool m_detached = false;         // by the browser: whatever is sent on it fails

    friend class DevToolsConnection;
};
