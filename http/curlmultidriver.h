#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

// libcurl's handle types as seen with CURL_STRICTER, so callers need not
// include curl.h.
struct Curl_easy;
struct Curl_multi;

// Drives libcurl's multi interface from the Qt event loop: one socket
// notifier pair per descriptor libcurl watches and one single-shot timer,
// so transfers progress without ever blocking the GUI thread.
class CurlMultiDriver : public QObject
{
    Q_OBJECT
public:
    // Receives the transfer's CURLcode.
    using Completion = std::function<void(int curlCode)>;

    explicit CurlMultiDriver(QObject *parent = nullptr);
    ~CurlMultiDriver() override;

    // Starts a transfer on a configured easy handle the caller keeps owning.
    // done runs once, from the event loop, unless remove() comes first.
    bool add(Curl_easy *easy, Completion done);
    // Stops a transfer without running its completion; safe for unknown handles.
    void remove(Curl_easy *easy);

    int transferCount() const;

    // How many idle connections are kept alive for later transfers (one by
    // default): one per transfer that may run at once lets each reuse its own.
    void setKeptConnections(int connections);

private:
    struct SocketWatch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int socketCallback(Curl_easy *easy, int fd, int what, void *userp, void *socketp);
    static int timerCallback(Curl_multi *multi, long timeoutMs, void *userp);

    void watchSocket(int fd, int what);
    void unwatchSocket(int fd);
    void socketAction(int fd, int events);

    // A handle's address may be reused as soon as it is freed, so each
    // transfer also has a number of its own that no later one gets.
    struct Transfer
    {
        quint64 id = 0;
        Completion done;
    };

    Curl_multi *m_multi = nullptr;
    QTimer *m_timer = nullptr;
    QHash<int, SocketWatch> m_sockets;
    QHash<Curl_easy *, Transfer> m_transfers;
    quint64 m_lastId = 0;
};
