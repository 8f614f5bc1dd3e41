#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>

#include <optional>

// The proxy variables for one test: each one a picture request reads is
// unset while it is in scope, unless the test sets it, and as it was after.
class ProxyEnvironment
{
public:
    ProxyEnvironment()
    {
        for (const char *name : Names) {
            m_saved.append({ name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt });
            qunsetenv(name);
        }
    }
    ~ProxyEnvironment()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    ProxyEnvironment(const ProxyEnvironment &) = delete;
    ProxyEnvironment &operator=(const ProxyEnvironment &) = delete;

    void set(const QByteArray &name, const QByteArray &value) { qputenv(name.constData(), value); }

private:
    static constexpr const char *Names[] = { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                                             "SOCKS_SERVER", "socks_server", "SOCKS_VERSION", "socks_version" };
    QList<QPair<const char *, std::optional<QByteArray>>> m_saved;
};
