/*
 * Turns the proxy variables of the environment into one reading of proxies and exceptions, then
 * gives that reading out in two dialects, libcurl's and Chromium's. fromEnvironment() fills the
 * settings once, passing each proxy through proxyFrom() and reducing each no_proxy entry to an
 * optional scheme and a host. The const methods only read what it stored. "*" and "<local>" stay
 * in the list as special rules, which bypasses() looks up and noProxyFor() leaves out.
 */
#include "proxysettings.h"

#include <QUrl>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Never through a proxy, as Chromium has it.
constexpr QByteArrayView ImplicitBypasses = "localhost,127.0.0.0/8,::1,169.254.0.0/16,fe80::/10";

// As named, then in the other case; set but empty counts as set.
std::optional<QByteArray> variable(const char *name)
{
    if (qEnvironmentVariableIsSet(name))
        return qgetenv(name);
    // The first letter decides the case of the whole name, which must not be empty: "all_proxy"
    // becomes "ALL_PROXY", "SOCKS_SERVER" becomes "socks_server".
    QByteArray other(name);
    other = other.at(0) >= 'a' && other.at(0) <= 'z' ? other.toUpper() : other.toLower();
    if (qEnvironmentVariableIsSet(other.constData()))
        return qgetenv(other.constData());
    return std::nullopt;
}

// "[scheme://][user[:password]@]host[:port][/]" as an HTTP proxy (or the
// given scheme's) in libcurl's form, or empty when it names none.
QByteArray proxyFrom(const char *name, QByteArrayView scheme = "http", int defaultPort = 80)
{
    QByteArray value = variable(name).value_or(QByteArray()).trimmed();
    const qsizetype schemeEnd = value.indexOf("://");
    if (schemeEnd >= 0)
        value.remove(0, schemeEnd + 3);
    // The last "@" ends the credentials, so a password may hold one: "u:p@ss@host:3128" leaves
    // "host:3128".
    const qsizetype at = value.lastIndexOf('@');
    if (at >= 0)
        value.remove(0, at + 1);
    if (value.endsWith('/'))
        value.chop(1);
    if (value.isEmpty())
        return {};
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(value), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets, and the port could not be told from the
    // address without them.
    const bool ipv6 = host.contains(':');
    return scheme.toByteArray() + "://" + (ipv6 ? '[' + host + ']' : host) + ':'
            + QByteArray::number(url.port(defaultPort));
}

bool isIpLiteral(QByteArrayView host)
{
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.sliced(1, host.size() - 2);
    const QByteArray address = host.toByteArray();
    // Sized for an IPv6 address, the larger of the two that inet_pton may write.
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, address.constData(), bytes) == 1 || ::inet_pton(AF_INET6, address.constData(), bytes) == 1;
}

} // namespace

ProxySettings ProxySettings::fromEnvironment()
{
    ProxySettings settings;
    settings.m_all = proxyFrom("all_proxy");
    // A value that proxyFrom() rejects counts as none here, so the next variables still get their
    // turn.
    if (settings.m_all.isEmpty()) {
        settings.m_http = proxyFrom("http_proxy");
        settings.m_https = proxyFrom("https_proxy");
    }
    if (settings.m_all.isEmpty() && settings.m_http.isEmpty() && settings.m_https.isEmpty()) {
        // Chromium resolves names at a SOCKS5 proxy, and at home for SOCKS4.
        const bool four = variable("SOCKS_VERSION").value_or(QByteArray()).trimmed() == "4";
        settings.m_all = proxyFrom("SOCKS_SERVER", four ? "socks4" : "socks5h", 1080);
    }

    // Entries apart by commas, semicolons or spaces.
    const QByteArray noProxy = variable("no_proxy").value_or(QByteArray()).replace(',', ' ').replace(';', ' ');
    // An empty list still splits into one empty entry, which the loop skips.
    for (QByteArray rule : noProxy.simplified().split(' ')) {
        // Loopback addresses never go to a proxy, whatever the list says.
        if (rule.isEmpty() || rule == "<-loopback>")
            continue;
        Bypass bypass;
        const qsizetype schemeEnd = rule.indexOf("://");
        if (schemeEnd >= 0) {
            bypass.scheme = rule.left(schemeEnd).toLower();
            rule.remove(0, schemeEnd + 3);
        }
        if (rule.startsWith('[')) {
            // [v6], [v6]:port or [v6]/bits: libcurl takes the address bare.
            const qsizetype close = rule.indexOf(']');
            if (close < 0)
                continue;
            // "[fe80::1]:80" becomes "fe80::1", its port dropped, while "[fe80::]/10" becomes
            // "fe80::/10".
            const qsizetype slash = rule.indexOf('/', close);
            rule = rule.mid(1, close - 1) + (slash > 0 ? rule.mid(slash) : QByteArray());
        } else if (rule.count(':') == 1) {
            // Only a single colon marks a port: a bare IPv6 address has at least two and stays
            // whole.
            rule.truncate(rule.indexOf(':'));   // host:port
        }
        // "*.example.com" and "*example.com": the names under example.com.
        if (rule.startsWith('*') && rule.size() > 1)
            rule.remove(0, 1);
        if (rule.isEmpty() || (rule != "*" && rule.contains('*')))
            continue;   // a pattern libcurl cannot match
        bypass.host = rule;
        settings.m_bypasses.append(bypass);
    }
    return settings;
}

bool ProxySettings::bypasses(QByteArrayView scheme, QByteArrayView rule) const
{
    for (const Bypass &bypass : m_bypasses) {
        // Compares the rule's text exactly and matches no host names; scheme must come in lower
        // case, as the stored ones are.
        if (bypass.host == rule && (bypass.scheme.isEmpty() || bypass.scheme == scheme))
            return true;
    }
    return false;
}

// Settles only "*" and "<local>". Other no_proxy entries are not checked here, so a proxy returned
// for a host needs noProxyFor()'s list beside it.
QByteArray ProxySettings::proxyFor(QByteArrayView scheme, QByteArrayView host) const
{
    const QByteArray &proxy = !m_all.isEmpty() ? m_all : scheme == "https" ? m_https : m_http;
    if (proxy.isEmpty() || bypasses(scheme, "*"))
        return {};
    // An IPv6 address has no dot either, but is not a local name.
    if (bypasses(scheme, "<local>") && !host.contains('.') && !isIpLiteral(host))
        return {};
    return proxy;
}

QByteArray ProxySettings::noProxyFor(QByteArrayView scheme) const
{
    QByteArray list = ImplicitBypasses.toByteArray();
    for (const Bypass &bypass : m_bypasses) {
        if ((bypass.scheme.isEmpty() || bypass.scheme == scheme) && bypass.host != "*" && bypass.host != "<local>")
            list += ',' + bypass.host;
    }
    return list;
}

QStringList ProxySettings::browserArguments() const
{
    QStringList servers;
    for (const QByteArrayView scheme : { QByteArrayView("http"), QByteArrayView("https") }) {
        QByteArray proxy = !m_all.isEmpty() ? m_all : scheme == "https" ? m_https : m_http;
        if (proxy.isEmpty() || bypasses(scheme, "*"))
            continue;
        // Chromium resolves names at a SOCKS5 proxy without being told.
        if (proxy.startsWith("socks5h://"))
            proxy.replace(0, 7, "socks5");
        servers.append(QString::fromLatin1(scheme.toByteArray() + '=' + proxy));
    }
    // Said outright, because without a proxy switch Chromium would look for proxy settings by
    // itself.
    if (servers.isEmpty())
        return { QStringLiteral("--no-proxy-server") };

    QStringList bypassList;
    for (const Bypass &bypass : m_bypasses) {
        // A "*" for http or https has already kept that scheme out of servers.
        if (bypass.host == "*")
            continue;
        const QString scheme = bypass.scheme.isEmpty() ? QString() : QString::fromLatin1(bypass.scheme + "://");
        QString host = QString::fromLatin1(bypass.host);
        // A colon left in a host means IPv6, which Chromium wants in brackets, except in a range
        // such as "fe80::/10".
        if (host.contains(u':') && !host.contains(u'/'))
            host = u'[' + host + u']';
        bypassList.append(scheme + host);
        // libcurl's "example.com" spares the names under it too.
        if (bypass.host != "<local>" && !bypass.host.contains('/') && !isIpLiteral(bypass.host))
            bypassList.append(scheme + QStringLiteral("*.") + (host.startsWith(u'.') ? host.mid(1) : host));
    }
    // The implicit bypasses are not listed, since Chromium applies them unasked.
    QStringList arguments{ QStringLiteral("--proxy-server=") + servers.join(u';') };
    if (!bypassList.isEmpty())
        arguments.append(QStringLiteral("--proxy-bypass-list=") + bypassList.join(u';'));
    return arguments;
}
