#include "httpclient.h"

#include "curlmultidriver.h"
#include "proxysettings.h"

#include <curl/curl.h>

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

namespace {

// Announced lengths above this are not trusted for preallocation.
constexpr qint64 MaxReserve = 64 * 1024 * 1024;

QByteArray urlPart(CURLU *url, CURLUPart what)
{
    char *part = nullptr;
    if (curl_url_get(url, what, &part, 0) != CURLUE_OK)
        return {};
    const QByteArray text(part);
    curl_free(part);
    return text;
}

// Connections are made, and their HTTP version learned, per scheme, host
// and port.
QByteArray originOf(CURLU *url)
{
    char *port = nullptr;
    if (curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return {};
    const QByteArray origin = urlPart(url, CURLUPART_SCHEME) + "://" + urlPart(url, CURLUPART_HOST) + ':' + port;
    curl_free(port);
    return origin;
}

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool isHeader(QByteArrayView line, QByteArrayView name, QByteArrayView *value)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
        return false;
    *value = line.sliced(colon + 1).trimmed();
    return true;
}

bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Seconds to wait: a number of them, or an HTTP date, counted from now.
qint64 secondsToWait(QByteArrayView value)
{
    bool isNumber = false;
    const qint64 seconds = value.toLongLong(&isNumber);
    if (isNumber)
        return seconds >= 0 ? seconds : -1;
    // More digits than any number holds: the longest wait there is.
    if (isDigits(value))
        return std::numeric_limits<qint64>::max();
    const time_t at = curl_getdate(value.toByteArray().constData(), nullptr);
    if (at < 0)
        return -1;
    return qMax<qint64>(0, qint64(at) - qint64(std::time(nullptr)));
}

// What libcurl's code means here: status is the answer's, if one began;
// requestSent once the connection was made and the request went out;
// headerWhole once the final answer's header section has come.
HttpResult::Failure failureOf(CURLcode code, long status, bool requestSent, bool headerWhole)
{
    using Failure = HttpResult::Failure;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure::NameNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        // Connecting has a time limit, and so has a body that comes too slowly.
        return requestSent ? Failure::TooSlow : Failure::Unreachable;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Failure::Unreachable;
    case CURLE_OUT_OF_MEMORY:
        // How libcurl 7.88 refuses a header line longer than it takes, one
        // never passed on to us.
        return headerWhole ? Failure::Other : Failure::HeadersTooLarge;
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
        return Failure::HeadersTooLarge;
#endif
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
        return Failure::NoAnswer;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return Failure::Certificate;
    case CURLE_PARTIAL_FILE:
        return Failure::CutShort;
    case CURLE_RECV_ERROR:
    // A stream the server reset, or an HTTP/2 connection that broke down:
    // passing, like a connection closed early.
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        // Once an answer has begun, a broken connection cuts its body short.
        return status > 0 ? Failure::CutShort : Failure::NoAnswer;
    case CURLE_WRITE_ERROR:
        return Failure::Refused;
    default:
        return Failure::Other;
    }
}

} // namespace

struct HttpReply::Transfer
{
    QPointer<CurlMultiDriver> driver;
    QPointer<HttpClient> client;
    QByteArray origin;
    bool askedHttp2 = false;
    CURL *easy = nullptr;
    CURLU *url = nullptr;
    curl_slist *headers = nullptr;   // where they are not the client's
    bool done = false;               // finished or aborted: nothing more to emit
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Of the response being read; reset at every status line since interim
    // responses come first.
    QByteArray statusLine;
    QByteArray location;
    bool hasLocation = false;
    qint64 contentLength = -1;

    qint64 retryAfterSeconds = -1;

    // Why a callback stopped the transfer, if one did.
    enum class Stop { None, HeaderLineTooLong, HeaderTooLarge, BodyTooLarge };
    Stop stop = Stop::None;
    qint64 headerBytes = 0;     // of all its responses, interim ones too
    bool headerWhole = false;   // of the final response
    qint64 bodyBytes = 0;
    qint64 bodyLimit = 0;
    QByteArray body;
    HttpClient::BodySink sink;

    // Since the transfer started, and when its last byte came.
    QElapsedTimer clock;
    qint64 lastByteMs = 0;
    QTimer *stallTimer = nullptr;
    int stallLimitMs = 0;

    static size_t onHeader(char *data, size_t size, size_t count, void *userp);
    static size_t onBody(char *data, size_t size, size_t count, void *userp);
};

// libcurl hands over one whole header line per call.
size_t HttpReply::Transfer::onHeader(char *data, size_t size, size_t count, void *userp)
{
    auto *t = static_cast<Transfer *>(userp);
    const size_t length = size * count;
    t->lastByteMs = t->clock.elapsed();
    const QByteArrayView line = withoutLineEnd(QByteArrayView(data, qsizetype(length)));
    t->headerBytes += qint64(length);
    if (line.size() > HttpClient::MaxHeaderLineLength)
        t->stop = Stop::HeaderLineTooLong;
    else if (t->headerBytes > HttpClient::MaxHeaderBytes)
        t->stop = Stop::HeaderTooLarge;
    if (t->stop != Stop::None)
        return 0;

    QByteArrayView value;
    if (line.isEmpty()) {
        // "HTTP/1.1 100 Continue": another header comes.
        const qsizetype space = t->statusLine.indexOf(' ');
        t->headerWhole = space < 0 || !t->statusLine.sliced(space + 1).startsWith('1');
    } else if (line.startsWith("HTTP/")) {
        t->statusLine = line.toByteArray();
        t->location.clear();
        t->hasLocation = false;
        t->contentLength = -1;
        t->retryAfterSeconds = -1;
    } else if (isHeader(line, "Retry-After", &value)) {
        t->retryAfterSeconds = secondsToWait(value);
    } else if (isHeader(line, "Location", &value)) {
        t->hasLocation = true;
        t->location = value.toByteArray();
    } else if (isHeader(line, "Content-Length", &value)) {
        bool ok = false;
        const qint64 announced = value.toLongLong(&ok);
        t->contentLength = ok ? announced : -1;
        if (t->contentLength > t->bodyLimit) {
            t->stop = Stop::BodyTooLarge;
            return 0;
        }
    }
    return length;
}

size_t HttpReply::Transfer::onBody(char *data, size_t size, size_t count, void *userp)
{
    auto *t = static_cast<Transfer *>(userp);
    const size_t length = size * count;
    t->lastByteMs = t->clock.elapsed();
    if (qint64(length) > t->bodyLimit - t->bodyBytes) {
        t->stop = Stop::BodyTooLarge;
        return 0;
    }
    t->bodyBytes += qint64(length);
    if (t->sink)
        return t->sink(QByteArrayView(data, qsizetype(length))) ? length : 0;
    if (t->body.isEmpty() && t->contentLength > 0 && t->contentLength <= MaxReserve)
        t->body.reserve(qsizetype(t->contentLength));
    t->body.append(data, qsizetype(length));
    return length;
}

HttpClient::HttpClient(CurlMultiDriver *driver, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
{
    m_share = curl_share_init();
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    // A connection made again to a host resumes its TLS session instead of
    // a full handshake.
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    for (const char *header : { "Content-Type: text/html",
                                "Accept: text/html, */*",
                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)" }) {
        m_headers = curl_slist_append(m_headers, header);
    }
    // A proxy needs nothing of ours but the request itself: libcurl's own
    // header goes, and a tunnel's CONNECT carries no header of the picture's.
    m_proxyHeaders = curl_slist_append(m_proxyHeaders, "Proxy-Connection:");
}

HttpClient::~HttpClient()
{
    // The replies' handles use the share and the header list.
    qDeleteAll(findChildren<HttpReply *>(Qt::FindDirectChildrenOnly));
    curl_share_cleanup(m_share);
    curl_slist_free_all(m_headers);
    curl_slist_free_all(m_proxyHeaders);
}

HttpReply *HttpClient::get(const QString &url, BodySink sink, const AsBrowser &asBrowser)
{
    auto *reply = new HttpReply(this);
    HttpReply::Transfer *t = reply->d.get();
    t->driver = m_driver;
    t->client = this;
    t->sink = std::move(sink);
    t->stallLimitMs = m_stallLimitMs;
    t->bodyLimit = m_bodyLimit;
    if (!m_driver) {
        reply->failLater(tr("The download cannot start: the network driver is gone"));
        return reply;
    }

    t->url = curl_url();
    if (curl_url_set(t->url, CURLUPART_URL, url.toUtf8().constData(), 0) != CURLUE_OK) {
        reply->failLater(tr("Invalid address: %1").arg(url));
        return reply;
    }
    // Credentials in an address are never sent.
    curl_url_set(t->url, CURLUPART_USER, nullptr, 0);
    curl_url_set(t->url, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(t->url, CURLUPART_OPTIONS, nullptr, 0);

    t->easy = curl_easy_init();
    CURL *easy = t->easy;
    curl_easy_setopt(easy, CURLOPT_CURLU, t->url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/2 where an https server offers it by ALPN, many transfers on one
    // connection, each waiting for the connection being made to tell whether
    // it multiplexes rather than opening one more; over HTTP/1.1 elsewhere,
    // and where the server answered so once or its HTTP/2 broke down.
    const QByteArray scheme = urlPart(t->url, CURLUPART_SCHEME);
    t->origin = originOf(t->url);
    t->askedHttp2 = scheme == "https" && !m_http1Origins.contains(t->origin);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     long(t->askedHttp2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, long(t->askedHttp2));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (!asBrowser.userAgent.isEmpty()) {
        // The fixed headers in their order, the User-Agent's value replaced.
        for (curl_slist *header = m_headers; header; header = header->next) {
            const bool userAgent = QByteArrayView(header->data).startsWith("User-Agent:");
            t->headers = curl_slist_append(t->headers, userAgent ? ("User-Agent: " + asBrowser.userAgent).constData()
                                                                 : header->data);
        }
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers ? t->headers : m_headers);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // As the browser takes the page: told outright, since libcurl would
    // read the environment otherwise, and not as Chromium does.
    const ProxySettings proxies = ProxySettings::fromEnvironment();
    curl_easy_setopt(easy, CURLOPT_PROXY, proxies.proxyFor(scheme, urlPart(t->url, CURLUPART_HOST)).constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxies.noProxyFor(scheme).constData());
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, m_proxyHeaders);
    // The share must be set before the cookie engine starts, so both use one jar.
    curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    // Replaces the default folder, not the default bundle file.
    if (!m_certificateFolder.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, m_certificateFolder.constData());
    if (!asBrowser.referer.isEmpty())
        curl_easy_setopt(easy, CURLOPT_REFERER, asBrowser.referer.constData());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectLimitMs));
    // libcurl's speed check runs only while the answer is awaited and read,
    // from the request sent, so a transfer's connecting, and any wait before it
    // was started, do not count.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(m_lowSpeedBytesPerSecond));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(m_lowSpeedSeconds));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Removing a handle mid name lookup must not wait for the lookup thread.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpReply::Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpReply::Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);

    const bool added = m_driver->add(easy, [reply](int curlCode) { reply->complete(curlCode); });
    if (!added) {
        reply->failLater(tr("The download could not be started"));
        return reply;
    }
    // Waiting for the response counts: the clock starts with the transfer.
    t->clock.start();
    t->stallTimer = new QTimer(reply);
    t->stallTimer->setSingleShot(true);
    QObject::connect(t->stallTimer, &QTimer::timeout, reply, &HttpReply::checkStall);
    t->stallTimer->start(m_stallLimitMs);
    return reply;
}

void HttpClient::setKeptConnections(int connections)
{
    if (m_driver)
        m_driver->setKeptConnections(connections);
}

void HttpClient::setHostLimits(int connections, int streams)
{
    if (m_driver)
        m_driver->setHostLimits(connections, streams);
}

void HttpClient::setTimeLimits(int connectMs, int stallMs)
{
    m_connectLimitMs = connectMs;
    m_stallLimitMs = stallMs;
}

void HttpClient::setLowSpeedLimit(int bytesPerSecond, int seconds)
{
    m_lowSpeedBytesPerSecond = bytesPerSecond;
    m_lowSpeedSeconds = seconds;
}

void HttpClient::setExtraCertificateFolder(const QString &folder)
{
    m_certificateFolder = QFile::encodeName(folder);
}

HttpReply::HttpReply(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Transfer>())
{
}

HttpReply::~HttpReply()
{
    release();
}

void HttpReply::abort()
{
    if (d->done)
        return;
    d->done = true;
    release();
    deleteLater();
}

void HttpReply::release()
{
    if (d->easy) {
        if (d->driver)
            d->driver->remove(d->easy);
        curl_easy_cleanup(d->easy);
        d->easy = nullptr;
    }
    if (d->url) {
        curl_url_cleanup(d->url);
        d->url = nullptr;
    }
    curl_slist_free_all(std::exchange(d->headers, nullptr));
}

// From the event loop, never from inside libcurl: the transfer may be taken off.
void HttpReply::checkStall()
{
    if (d->done || !d->easy)
        return;
    // Bytes libcurl has taken in may be passed on later, and the other way
    // round: the shorter quiet counts.
    qint64 idleMs = d->clock.elapsed() - d->lastByteMs;
    if (d->driver) {
        const qint64 socketQuietMs = d->driver->quietMs(d->easy);
        if (socketQuietMs >= 0)
            idleMs = qMin(idleMs, socketQuietMs);
    }
    if (idleMs < d->stallLimitMs) {
        d->stallTimer->start(int(d->stallLimitMs - idleMs));
        return;
    }
    // Until connected, the connection's own limit decides: a connection that
    // cannot be made is another failure than a server that sends nothing.
    curl_off_t requestAfter = 0;
    curl_easy_getinfo(d->easy, CURLINFO_PRETRANSFER_TIME_T, &requestAfter);
    if (requestAfter == 0) {
        d->stallTimer->start(d->stallLimitMs);
        return;
    }
    release();
    HttpResult result;
    result.failure = HttpResult::Failure::Stalled;
    result.errorString = tr("Nothing received for %1 s").arg(d->stallLimitMs / 1000.0);
    finish(result);
}

void HttpReply::complete(int curlCode)
{
    HttpResult result;
    long status = 0;
    curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t requestAfter = 0;
    curl_easy_getinfo(d->easy, CURLINFO_PRETRANSFER_TIME_T, &requestAfter);
    long version = CURL_HTTP_VERSION_NONE;
    curl_easy_getinfo(d->easy, CURLINFO_HTTP_VERSION, &version);
    result.statusCode = int(status);
    result.retryAfterSeconds = d->retryAfterSeconds;
    if (status > 0)
        result.protocol = version == CURL_HTTP_VERSION_2_0 ? HttpResult::Protocol::Http2 : HttpResult::Protocol::Http1;
    result.body = std::move(d->body);
    release();
    // A server that answered over HTTP/1.1, or whose HTTP/2 broke down, is
    // asked over HTTP/1.1 from then on: it cannot do better.
    if (d->askedHttp2 && d->client
        && (curlCode == CURLE_HTTP2 || result.protocol == HttpResult::Protocol::Http1)) {
        d->client->m_http1Origins.insert(d->origin);
    }

    // "HTTP/1.1 404 Not Found" -> "404 Not Found", "HTTP/2 404 " -> "404"
    const QString statusText = QString::fromLatin1(d->statusLine.sliced(d->statusLine.indexOf(' ') + 1).trimmed());
    const QString location = QString::fromLatin1(d->location);
    using Failure = HttpResult::Failure;
    using Stop = Transfer::Stop;
    if (curlCode != CURLE_OK) {
        result.failure = failureOf(CURLcode(curlCode), status, requestAfter > 0, d->headerWhole);
        if (d->stop == Stop::HeaderLineTooLong) {
            result.failure = Failure::HeadersTooLarge;
            result.errorString = tr("A response header line is longer than %1 characters").arg(HttpClient::MaxHeaderLineLength);
        } else if (d->stop == Stop::HeaderTooLarge) {
            result.failure = Failure::HeadersTooLarge;
            result.errorString = tr("The response header is larger than %1 bytes").arg(HttpClient::MaxHeaderBytes);
        } else if (d->stop == Stop::BodyTooLarge) {
            result.failure = Failure::TooLarge;
            result.errorString = tr("The body is larger than %1 bytes").arg(d->bodyLimit);
        } else if (d->errorBuffer[0] != '\0') {
            result.errorString = QString::fromLocal8Bit(d->errorBuffer);
        } else {
            result.errorString = QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode)));
        }
    } else if (status >= 300 && status < 400) {
        result.failure = Failure::Redirect;
        result.errorString = tr("Redirect not followed: HTTP %1 to %2").arg(statusText, location);
    } else if (status < 200 || status > 299) {
        result.failure = Failure::Status;
        result.errorString = tr("HTTP %1").arg(statusText);
    } else if (d->hasLocation) {
        result.failure = Failure::Redirect;
        result.errorString = tr("Redirect not followed: HTTP %1 with Location %2").arg(statusText, location);
    } else {
        result.ok = true;
    }
    finish(result);
}

void HttpReply::finish(const HttpResult &result)
{
    if (d->done)
        return;
    d->done = true;
    // A slot may delete us (or the client) while we emit.
    QPointer<HttpReply> alive(this);
    Q_EMIT finished(result);
    if (alive)
        deleteLater();
}

void HttpReply::failLater(const QString &errorString)
{
    release();
    HttpResult result;
    result.failure = HttpResult::Failure::Other;
    result.errorString = errorString;
    // Queued, so the caller can connect to finished() first.
    QMetaObject::invokeMethod(this, [this, result] { finish(result); }, Qt::QueuedConnection);
}
