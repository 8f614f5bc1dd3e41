#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

// A loopback HTTP/1.1 server for tests: each path answers with a scripted
// response, and every raw request is recorded. It serves as a plain HTTP
// proxy too: a client sends it absolute-form requests
// ("GET http://host/path HTTP/1.1", or "CONNECT host:443 HTTP/1.1" for a
// tunnel), whose targets are routed like any other; proxyAddress() is what
// the client is to be told.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        enum class Framing { ContentLength, Chunked, CloseDelimited };

        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;   // written in this order
        QByteArray body;
        Framing framing = Framing::ContentLength;
        bool interim100 = false;      // "HTTP/1.1 100 Continue" before the answer
        int cutBodyAfter = -1;        // >= 0: send this many body bytes (as framed), then close
        bool resetMidBody = false;    // with cutBodyAfter: reset instead of a clean close
        bool stallMidBody = false;    // with cutBodyAfter: then nothing more, the connection kept open
        bool resetAtOnce = false;     // read the request, then reset the connection without an answer
        int trickleEveryMs = 0;       // > 0: the body (as framed) in pieces of trickleBytes, one each this often
        int trickleBytes = 1;
        bool trickleHead = false;     // with trickleEveryMs: the status line and headers too
        bool omitLastChunk = false;   // Chunked: close before the terminating 0 chunk
        bool endless = false;         // Chunked or CloseDelimited: the body over and over, for as
                                      // long as the client reads
        bool closeAfter = false;      // close the connection after this response
        int delayMs = 0;              // wait this long before answering
        bool neverAnswer = false;     // read the request, then stay silent
                                      // (with closeAfter: close without answering)
        QByteArray raw;               // non-empty: sent verbatim instead of the message above;
                                      // delayMs and closeAfter still apply
        QList<QPair<QByteArray, QByteArray>> interimHeaders;   // with interim100: its header lines
        bool held = false;            // answered only once release() is called for its target
    };

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen();                    // 127.0.0.1, a free port
    bool listen(const QSslConfiguration &tls);   // the same over TLS, for https addresses
    quint16 port() const;
    QUrl url(const QString &pathAndQuery) const;   // "/a.jpg" -> http://127.0.0.1:port/a.jpg
    QByteArray proxyAddress() const;                // "127.0.0.1:port"

    // Exact match on the request target (path and query). Unrouted targets get 404.
    void route(const QByteArray &target, const Response &response);
    // An answer that depends on the request (its head, up to the blank line).
    using Handler = std::function<Response(const QByteArray &requestHead)>;
    void route(const QByteArray &target, Handler handler);
    // Answers the requests for a target with these in turn, the last one
    // for every request after.
    static Handler inTurn(const QList<Response> &answers);

    // The server side of TLS from a certificate and an EC key made for the tests.
    static QSslConfiguration tls(const QString &certificatePath, const QString &keyPath);

    static Response html(const QByteArray &markup);
    static Response content(const QByteArray &contentType, const QByteArray &body);

    QList<QByteArray> requests() const;   // raw request heads (up to the blank line), in arrival order
    QList<QByteArray> requestTargets() const;
    int connectionCount() const;          // connections accepted so far
    int openConnectionCount() const;      // accepted and not yet closed by either side
    void clearRecords();                  // forgets requests and the connection count
    int peakOpenConnectionCount() const;  // most connections open at one time

    // Answers the held requests for target, and any that come later; the
    // test decides the order in which answers arrive.
    void release(const QByteArray &target);
    int heldRequestCount() const;         // held and not yet answered

Q_SIGNALS:
    void requestReceived(const QByteArray &target);

private:
    // implementation details are the .cpp's own
    struct Private;
    Private *d;
};
