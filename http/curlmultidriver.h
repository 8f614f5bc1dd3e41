#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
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

    // How long the transfer has gone without a byte: since its socket was
    // last readable, whatever libcurl made of what came (a header line not
    // yet whole counts too), or since it was added. -1 for a handle not
    // added.
    qint64 quietMs(Curl_easy *easy) const;

    // How many idle connections are kept alive for later transfers (one by
    // default): one per transfer that may run at once lets each reuse its own.
    void setKeptConnections(int connections);
    // Connections open at once to one host (none by default), and transfers
    // at once on one HTTP/2 connection (100 by default).
    void setHostLimits(int connections, int streams);

private:
    struct SocketWatch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QList<Curl_easy *> easies;   // the transfers libcurl named for it
    };

    static int socketCallback(Curl_easy *easy, int fd, int what, void *userp, void *socketp);
    static int timerCallback(Curl_multi *multi, long timeoutMs, void *userp);

    void watchSocket(Curl_easy *easy, int fd, int what);
    void unwatchSocket(int fd);
    void bytesCame(int fd);
    void forget(Curl_easy *easy);
    void socketAction(int fd, int events);

    // A handle's address may be reused as soon as it is freed, so each
    // transfer also has a number of its own that no later one gets.
    struct Transfer
    {
        quint64 id = 0;
        Completion done;
        QElapsedTimer quiet;   // since bytes last came
    };

    Curl_multi *m_multi = nullptr;
    QTimer *m_timer = nullptr;
    QHash<int, SocketWatch> m_sockets;
    QHash<Curl_easy *, Transfer> m_transfers;
    quint64 m_lastId = 0;
};
