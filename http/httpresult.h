#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// What one GET gives back: whether it succeeded, the status, why it failed,
// and the body as received.
struct HttpResult
{
    bool ok = false;           // 2xx, no Location header, body complete
    int statusCode = 0;        // 0 when no response arrived
    QString errorString;       // empty when ok
    QByteArray body;
};

Q_DECLARE_METATYPE(HttpResult)
