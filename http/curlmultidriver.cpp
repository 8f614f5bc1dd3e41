#include "curlmultidriver.h"

#include <curl/curl.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <limits>
#include <utility>

namespace {

void initCurlOnce()
{
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialized);
}

} // namespace

CurlMultiDriver::CurlMultiDriver(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    initCurlOnce();
    m_multi = curl_multi_init();

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });

    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // Transfers to one host share its HTTP/2 connection.
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    setKeptConnections(1);
}

CurlMultiDriver::~CurlMultiDriver()
{
    // Owners may outlive us; detach their handles without calling anyone back.
    const QList<Curl_easy *> easies = m_transfers.keys();
    m_transfers.clear();
    for (Curl_easy *easy : easies)
        curl_multi_remove_handle(m_multi, easy);

    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, nullptr);
    for (const SocketWatch &watch : std::as_const(m_sockets)) {
        delete watch.read;
        delete watch.write;
    }
    m_sockets.clear();
    m_timer->stop();
    curl_multi_cleanup(m_multi);
}

bool CurlMultiDriver::add(Curl_easy *easy, Completion done)
{
    if (!m_multi || !easy || m_transfers.contains(easy))
        return false;
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    // libcurl now asks for a 0 ms timeout; the transfer starts from the timer.
    Transfer &transfer = m_transfers[easy];
    transfer = { ++m_lastId, std::move(done), {} };
    transfer.quiet.start();
    return true;
}

void CurlMultiDriver::remove(Curl_easy *easy)
{
    if (m_transfers.remove(easy) == 0)
        return;
    curl_multi_remove_handle(m_multi, easy);
    forget(easy);
}

qint64 CurlMultiDriver::quietMs(Curl_easy *easy) const
{
    const auto found = m_transfers.constFind(easy);
    return found == m_transfers.constEnd() ? -1 : found->quiet.elapsed();
}

int CurlMultiDriver::transferCount() const
{
    return int(m_transfers.size());
}

void CurlMultiDriver::setKeptConnections(int connections)
{
    // Beyond this, the connection idle longest is closed.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(connections));
}

void CurlMultiDriver::setHostLimits(int connections, int streams)
{
    // A server that takes fewer streams at once than are asked for gets
    // more connections, up to this; transfers beyond wait for one.
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(connections));
    curl_multi_setopt(m_multi, CURLMOPT_MAX_CONCURRENT_STREAMS, long(streams));
}

// Called from inside libcurl: only record what to watch, never call back in.
int CurlMultiDriver::socketCallback(Curl_easy *easy, int fd, int what, void *userp, void *)
{
    auto *self = static_cast<CurlMultiDriver *>(userp);
    if (what == CURL_POLL_REMOVE)
        self->unwatchSocket(fd);
    else
        self->watchSocket(easy, fd, what);
    return 0;
}

// Called from inside libcurl: only arm or stop the timer.
int CurlMultiDriver::timerCallback(Curl_multi *, long timeoutMs, void *userp)
{
    auto *self = static_cast<CurlMultiDriver *>(userp);
    if (timeoutMs < 0)
        self->m_timer->stop();
    else
        self->m_timer->start(int(qMin<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

// libcurl names the transfer whenever one starts to use the socket, a kept
// connection taken up again included.
void CurlMultiDriver::watchSocket(Curl_easy *easy, int fd, int what)
{
    SocketWatch &watch = m_sockets[fd];
    if (!watch.easies.contains(easy))
        watch.easies.append(easy);
    if (!watch.read) {
        watch.read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(watch.read, &QSocketNotifier::activated, this, [this, fd] {
            bytesCame(fd);
            socketAction(fd, CURL_CSELECT_IN);
        });
        watch.write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(watch.write, &QSocketNotifier::activated, this,
                [this, fd] { socketAction(fd, CURL_CSELECT_OUT); });
    }
    watch.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void CurlMultiDriver::unwatchSocket(int fd)
{
    const auto found = m_sockets.find(fd);
    if (found == m_sockets.end())
        return;
    // The descriptor may be reused at once: stop watching now, delete later
    // since a notifier may be the one whose signal is being handled.
    for (QSocketNotifier *notifier : { found->read, found->write }) {
        notifier->setEnabled(false);
        notifier->disconnect(this);
        notifier->deleteLater();
    }
    m_sockets.erase(found);
}

// From the event loop, before libcurl reads: libcurl passes on header lines
// only once whole, and counts only body bytes.
void CurlMultiDriver::bytesCame(int fd)
{
    const auto watch = m_sockets.constFind(fd);
    if (watch == m_sockets.constEnd())
        return;
    for (Curl_easy *easy : watch->easies) {
        const auto found = m_transfers.find(easy);
        if (found != m_transfers.end())
            found->quiet.restart();
    }
}

// A handle's address may come back for another transfer, which must not
// be told of this one's bytes.
void CurlMultiDriver::forget(Curl_easy *easy)
{
    for (SocketWatch &watch : m_sockets)
        watch.easies.removeAll(easy);
}

void CurlMultiDriver::socketAction(int fd, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, fd, events, &running);

    struct Finished
    {
        Curl_easy *easy;
        quint64 id;
        CURLcode result;
    };
    QList<Finished> finished;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto found = m_transfers.constFind(message->easy_handle);
        finished.append({ message->easy_handle, found == m_transfers.constEnd() ? 0 : found->id,
                          message->data.result });
    }
    for (const Finished &done : std::as_const(finished)) {
        curl_multi_remove_handle(m_multi, done.easy);
        forget(done.easy);
    }

    // Completions run user code, which may add, remove or delete us: only
    // after libcurl is done, and each looked up again. A completion may
    // free a handle that finished in this same pass and start a transfer
    // on a new one at the same address: the number tells them apart.
    QPointer<CurlMultiDriver> alive(this);
    for (const Finished &done : std::as_const(finished)) {
        if (!alive)
            return;
        const auto found = m_transfers.find(done.easy);
        if (found == m_transfers.end() || found->id != done.id)
            continue;
        Completion completion = std::move(found->done);
        m_transfers.erase(found);
        if (completion)
            completion(int(done.result));
    }
}
