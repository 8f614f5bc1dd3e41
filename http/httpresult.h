#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// What one GET gives back: whether it succeeded, the status, why it failed,
// and the body as received.
struct HttpResult
{
    // Why a download failed, as far as a user needs to tell the cases apart.
    enum class Failure {
        None,
        Status,        // an answer other than 2xx or a redirect
        Redirect,      // 3xx, or a Location header: never followed
        CutShort,      // the body ended before it was complete
        NameNotFound,  // the host name does not resolve
        Unreachable,   // no connection: refused, or not made within the connect limit
        NoAnswer,      // connected, but closed or broken before any answer
        Certificate,   // the server's certificate is not trusted
        Stalled,       // nothing came for as long as a transfer may go without a byte
        TooSlow,       // less came than the low-speed limit, for as long as it may
        TooLarge,      // the body is larger than any picture may be
        HeadersTooLarge,   // the response's header section, or one of its lines, is too large
        Refused,       // the body sink would take no more
        Other,         // anything else (a malformed answer, an address that cannot be used)
    };

    bool ok = false;           // 2xx, no Location header, body complete
    int statusCode = 0;        // 0 when no response arrived
    Failure failure = Failure::None;
    QString errorString;       // empty when ok
    // What a Retry-After header asked for, if any: a date made seconds from
    // now, a number too large for qint64 its largest value.
    qint64 retryAfterSeconds = -1;
    // The HTTP version the answer came in, as far as one came.
    enum class Protocol { Unknown, Http1, Http2 };
    Protocol protocol = Protocol::Unknown;
    QByteArray body;
};

Q_DECLARE_METATYPE(HttpResult)
