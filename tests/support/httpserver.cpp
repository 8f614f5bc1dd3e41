/*
 * Answers HTTP/1.1 requests on the loopback address from the event loop of its own thread, so a
 * test must keep that loop running. accept() ties a socket's incoming data to process(), which
 * cuts request heads from the buffer, records them and gets a response from the routes. The
 * response is then sent by answer(), put off, held until release(), or replaced by a reset or
 * silence. The busy flag of the shared Connection keeps later requests waiting meanwhile; code
 * that finishes an answer later clears it and calls process() again.
 */
#include "httpserver.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QPointer>
#include <QSet>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <utility>

#include <sys/socket.h>

namespace {

// Per-connection state. Requests on one connection are answered strictly in
// order, so a delayed answer holds back the ones pipelined behind it.
struct Connection
{
    // Turns null once the socket is deleted, which can happen while a held answer still keeps this
    // Connection alive.
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool busy = false;       // an answer is pending (delay) or will never come
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Header names are compared without regard to case. answer() uses this to let a route set its own
// framing header, even a wrong one, without adding a second.
bool hasHeader(const Headers &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void appendHeaders(QByteArray &out, const Headers &headers)
{
    for (const auto &header : headers)
        out += header.first + ": " + header.second + "\r\n";
}

// A body of 2500 bytes becomes chunks of 3e8, 3e8 and 1f4 bytes, the sizes in hexadecimal. The
// closing zero chunk is left to answer(), which may have to omit it.
QByteArray chunked(const QByteArray &body)
{
    // Several chunks, so a client that only handles one is caught.
    constexpr qsizetype chunkSize = 1000;
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray piece = body.mid(at, chunkSize);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out;
}

void resetConnection(QTcpSocket *socket)
{
    // Linger 0 makes close() send RST instead of FIN.
    const linger hard { 1, 0 };
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket->abort();
}

} // namespace

struct HttpServer::Private
{
    HttpServer *q = nullptr;
    QTcpServer *server = nullptr;
    bool tls = false;
    // Keyed by the whole request target, query included, so /a?w=1 and /a?w=2 are two routes.
    QHash<QByteArray, Handler> routes;
    QList<QByteArray> requests;
    QList<QByteArray> targets;
    int connections = 0;
    int openConnections = 0;
    int peakOpenConnections = 0;
    // A target stays released: later requests for it are not held.
    QSet<QByteArray> released;
    struct HeldAnswer
    {
        std::shared_ptr<Connection> connection;
        QByteArray target;
        Response response;
    };
    QList<HeldAnswer> heldAnswers;

    void accept();
    void process(const std::shared_ptr<Connection> &connection);
    void answer(const std::shared_ptr<Connection> &connection, const Response &response);
    Response responseFor(const QByteArray &target, const QByteArray &head) const;
};

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->q = this;
    d->server = new QTcpServer(this);
    connect(d->server, &QTcpServer::newConnection, this, [this] { d->accept(); });
}

HttpServer::~HttpServer()
{
    // The sockets are the server's children and their slots use d.
    delete d->server;
    delete d;
}

bool HttpServer::listen()
{
    // Port 0 lets the system pick a free one, so port() and url() are of use only after this.
    return d->server->listen(QHostAddress::LocalHost, 0);
}

bool HttpServer::listen(const QSslConfiguration &tls)
{
    // A server that speaks TLS first: the requests and answers are the same.
    auto *server = new QSslServer(this);
    server->setSslConfiguration(tls);
    // A TLS socket joins the queue only after its handshake, and this signal comes then;
    // newConnection could come while nextPendingConnection() still has nothing to give.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] { d->accept(); });
    // The plain server made in the constructor is replaced, so this overload must come before any
    // connection is taken.
    delete d->server;
    d->server = server;
    d->tls = true;
    return server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpServer::port() const
{
    return d->server->serverPort();
}

QUrl HttpServer::url(const QString &pathAndQuery) const
{
    // The path is filled in last, so percent escapes in it are not read as place markers.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(d->tls ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(port())
                        .arg(pathAndQuery));
}

QByteArray HttpServer::proxyAddress() const
{
    return "127.0.0.1:" + QByteArray::number(port());
}

void HttpServer::route(const QByteArray &target, const Response &response)
{
    route(target, [response](const QByteArray &) { return response; });
}

void HttpServer::route(const QByteArray &target, Handler handler)
{
    // A second route for the same target replaces the first, so a test can change an answer
    // between requests.
    d->routes.insert(target, std::move(handler));
}

// Gives the answers one by one and then repeats the last: three answers are picked as 0, 1, 2, 2.
// The list must not be empty. Copies of the handler share one counter, so the turn is not lost
// when it is copied.
HttpServer::Handler HttpServer::inTurn(const QList<Response> &answers)
{
    auto asked = std::make_shared<qsizetype>(0);
    return [answers, asked](const QByteArray &) {
        return answers.at(qMin((*asked)++, answers.size() - 1));
    };
}

QSslConfiguration HttpServer::tls(const QString &certificatePath, const QString &keyPath)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QFile certificate(certificatePath);
    QFile key(keyPath);
    // Without TLS support or a readable file the default configuration comes back, with neither
    // certificate nor key set here.
    if (!QSslSocket::supportsSsl() || !certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return configuration;
    configuration.setLocalCertificate(QSslCertificate(certificate.readAll()));
    // The key file must hold an elliptic curve key; another kind is not read as one.
    configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    return configuration;
}

HttpServer::Response HttpServer::html(const QByteArray &markup)
{
    return content("text/html; charset=utf-8", markup);
}

HttpServer::Response HttpServer::content(const QByteArray &contentType, const QByteArray &body)
{
    Response response;
    response.headers.append({ "Content-Type", contentType });
    response.body = body;
    return response;
}

QList<QByteArray> HttpServer::requests() const
{
    return d->requests;
}

QList<QByteArray> HttpServer::requestTargets() const
{
    return d->targets;
}

int HttpServer::connectionCount() const
{
    return d->connections;
}

int HttpServer::openConnectionCount() const
{
    return d->openConnections;
}

int HttpServer::peakOpenConnectionCount() const
{
    return d->peakOpenConnections;
}

void HttpServer::release(const QByteArray &target)
{
    // Marked first, so a request for this target that process() finds further down is answered at
    // once.
    d->released.insert(target);
    // The list is taken out before the loop because process() below may hold a further request and
    // append to it.
    const auto waiting = std::exchange(d->heldAnswers, {});
    for (const Private::HeldAnswer &held : waiting) {
        if (held.target != target) {
            d->heldAnswers.append(held);
            continue;
        }
        // Cleared before the answer, not after it, since answer() may set it again for a stalled
        // or trickled body.
        held.connection->busy = false;
        d->answer(held.connection, held.response);
        d->process(held.connection);
    }
}

int HttpServer::heldRequestCount() const
{
    int held = 0;
    for (const Private::HeldAnswer &waiting : d->heldAnswers) {
        const QTcpSocket *socket = waiting.connection->socket;
        // A client that has hung up no longer counts, though its entry stays in the list until its
        // target is released.
        held += socket && socket->state() == QAbstractSocket::ConnectedState;
    }
    return held;
}

void HttpServer::clearRecords()
{
    d->requests.clear();
    d->targets.clear();
    d->connections = 0;
    // Connections still open lower openConnections when they end, so that count is kept and the
    // new peak starts from it.
    d->peakOpenConnections = d->openConnections;
}

void HttpServer::Private::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        ++connections;
        ++openConnections;
        peakOpenConnections = qMax(peakOpenConnections, openConnections);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        // The slot owns the Connection, which points back at the socket without owning it, so both
        // go when the socket is deleted.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] {
            connection->buffer += connection->socket->readAll();
            process(connection);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            --openConnections;
            // The signal comes from the socket itself, so it is deleted only once control is back
            // in the event loop.
            socket->deleteLater();
        });
    }
}

HttpServer::Response HttpServer::Private::responseFor(const QByteArray &target, const QByteArray &head) const
{
    const auto found = routes.constFind(target);
    if (found != routes.constEnd())
        return (*found)(head);
    Response notFound = content("text/plain", "Not Found");
    notFound.status = 404;
    notFound.reason = "Not Found";
    return notFound;
}

void HttpServer::Private::process(const std::shared_ptr<Connection> &connection)
{
    // Several requests may sit in the buffer when the client pipelines.
    while (!connection->busy && connection->socket
           && connection->socket->state() == QAbstractSocket::ConnectedState) {
        // An unfinished head stays in the buffer until more data calls process() again. Only heads
        // are cut out, so a request must come without a body: its bytes would be read as the start
        // of the next head.
        const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = connection->buffer.left(end + 4);
        connection->buffer.remove(0, end + 4);

        const QByteArray requestLine = head.left(head.indexOf("\r\n"));
        const QList<QByteArray> parts = requestLine.split(' ');
        // "GET /a.jpg?w=1 HTTP/1.1" gives "/a.jpg?w=1"; a line without a space gives an empty
        // target.
        const QByteArray target = parts.size() >= 2 ? parts.at(1) : QByteArray();
        requests.append(head);
        targets.append(target);
        // Sent before the route is looked up, so a slot connected directly can still set or
        // release it for this very request.
        Q_EMIT q->requestReceived(target);

        // The handler runs even for a request that is then held, so a held answer uses up its turn
        // in inTurn().
        const Response response = responseFor(target, head);
        if (response.held && !released.contains(target)) {
            connection->busy = true;
            heldAnswers.append({ connection, target, response });
            return;
        }
        if (response.resetAtOnce) {
            resetConnection(connection->socket);
            return;
        }
        // With busy left set, requests behind this one get no answer either. closeAfter closes the
        // connection without a byte sent.
        if (response.neverAnswer) {
            connection->busy = true;
            if (response.closeAfter)
                connection->socket->disconnectFromHost();
            return;
        }
        if (response.delayMs > 0) {
            connection->busy = true;
            // The socket is the timer's context, so the answer is dropped if the socket is deleted
            // first.
            QTimer::singleShot(response.delayMs, connection->socket.data(), [this, connection, response] {
                // answer() may set busy again, so it is cleared first; process() then takes up
                // requests that came during the delay.
                connection->busy = false;
                answer(connection, response);
                process(connection);
            });
            return;
        }
        // If this closes the connection or leaves it busy, the loop condition ends the loop.
        answer(connection, response);
    }
}

void HttpServer::Private::answer(const std::shared_ptr<Connection> &connection, const Response &response)
{
    QTcpSocket *socket = connection->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;

    // Raw bytes go out as they are, with no status line, header or framing added; the remaining
    // options except closeAfter have no effect.
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        if (response.closeAfter)
            socket->disconnectFromHost();
        return;
    }

    QByteArray out;
    if (response.interim100) {
        out += "HTTP/1.1 100 Continue\r\n";
        appendHeaders(out, response.interimHeaders);
        out += "\r\n";
    }
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    appendHeaders(out, response.headers);

    QByteArray framedBody;
    bool closes = response.closeAfter;
    switch (response.framing) {
    case Response::Framing::ContentLength:
        if (!hasHeader(response.headers, "Content-Length"))
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        framedBody = response.body;
        break;
    case Response::Framing::Chunked:
        if (!hasHeader(response.headers, "Transfer-Encoding"))
            out += "Transfer-Encoding: chunked\r\n";
        framedBody = chunked(response.body);
        // Without the zero chunk only a close can end the body. An endless body must not contain
        // it either, as its chunks are sent over and over.
        if (response.omitLastChunk || response.endless)
            closes = true;
        else
            framedBody += "0\r\n\r\n";
        break;
    case Response::Framing::CloseDelimited:
        framedBody = response.body;
        // This framing states no length, so the close is what marks the end of the body.
        closes = true;
        break;
    }
    out += "\r\n";

    // A negative value means no cut, and 0 sends the head alone. The count is of framed bytes: 10
    // of a chunked body of 2500 are "3e8", its line end and five bytes of content.
    if (response.cutBodyAfter >= 0) {
        out += framedBody.left(response.cutBodyAfter);
        socket->write(out);
        if (response.resetMidBody) {
            // abort() discards what Qt still buffers, so the bytes are handed to the system first.
            socket->flush();
            // Give the bytes time to reach the client before the reset.
            QTimer::singleShot(50, socket, [socket] { resetConnection(socket); });
            connection->busy = true;
        } else if (response.stallMidBody) {
            connection->busy = true;   // nothing more on this connection
        } else {
            socket->disconnectFromHost();
        }
        return;
    }

    if (response.endless && !framedBody.isEmpty()) {
        socket->write(out);
        connection->busy = true;   // nothing more on this connection
        // A few copies ahead of the client, so it never waits on us.
        const auto more = [socket, framedBody] {
            // Tops the buffer up to four copies each time the socket has written some. Chunked,
            // 1000 bytes are 1007 with their framing, so it refills below 4028.
            while (socket->bytesToWrite() < 4 * framedBody.size())
                socket->write(framedBody);
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }

    if (response.trickleEveryMs > 0) {
        // With trickleHead the status line and headers are sent in small pieces as well, ahead of
        // the body.
        if (response.trickleHead)
            framedBody.prepend(out);
        else
            socket->write(out);
        connection->busy = true;
        // As a child of the socket the timer ends with it, so a client that leaves stops the
        // trickle.
        auto *timer = new QTimer(socket);
        // A coarse timer may fire early, and a trickle take less than asked.
        timer->setTimerType(Qt::PreciseTimer);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [this, connection, timer, sent, framedBody, closes,
                                                         bytes = response.trickleBytes] {
            // With 250 bytes to send, 100 at a time, three ticks send 100, 100 and 50; mid()
            // shortens the last piece by itself.
            connection->socket->write(framedBody.mid(*sent, bytes));
            *sent += bytes;
            if (*sent < framedBody.size())
                return;
            timer->deleteLater();
            // Only after the last piece may the next request be answered, or its bytes would land
            // inside this body.
            connection->busy = false;
            if (closes)
                connection->socket->disconnectFromHost();
            else
                process(connection);
        });
        timer->start(response.trickleEveryMs);
        return;
    }
    out += framedBody;
    socket->write(out);
    // disconnectFromHost() first sends what is still buffered, so the answer arrives whole.
    if (closes)
        socket->disconnectFromHost();
}
