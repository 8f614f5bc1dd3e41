#pragma once

#include <QByteArray>
#include <QtGlobal>

// Counts, while in scope, this process's connect() calls to one loopback
// port and its getaddrinfo() calls for one host name: how often a server
// was asked for, also where nothing answers. A test that uses it gets its
// own connect() and getaddrinfo(), which pass every call on.
class NetworkAttempts
{
public:
    NetworkAttempts(quint16 port, const QByteArray &hostName);
    ~NetworkAttempts();
    NetworkAttempts(const NetworkAttempts &) = delete;
    NetworkAttempts &operator=(const NetworkAttempts &) = delete;

    int connects() const;
    int lookups() const;
};
