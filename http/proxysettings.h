#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

// The proxies that picture requests and the browser's pages take: those
// Chromium takes on Linux outside a desktop's own settings, from the
// environment, read as Chromium reads them. A variable is looked up as named, then in the
// other case (http_proxy, then HTTP_PROXY); one set but empty hides the
// other. all_proxy is for every address; without it http_proxy is for http
// addresses and https_proxy for https ones, and without any of them
// SOCKS_SERVER (SOCKS_VERSION 4 or 5) for both. A proxy named in one of
// them is always an HTTP proxy, its scheme and credentials dropped, on port
// 80 unless it names one. no_proxy lists what is reached directly; loopback
// and link-local addresses and localhost always are.
//
// What comes out is in libcurl's terms, for CURLOPT_PROXY and
// CURLOPT_NOPROXY, and the browser is told the same reading. libcurl
// matches a name and the names under it where Chromium alone would match
// any name that ends alike, and knows no port in no_proxy: "example.com"
// also spares www.example.com but not myexample.com, and "host:8080"
// spares every port of host.
class ProxySettings
{
public:
    static ProxySettings fromEnvironment();

    // The proxy for an address of scheme and host, or "" for none.
    QByteArray proxyFor(QByteArrayView scheme, QByteArrayView host) const;
    // The hosts of scheme that libcurl must reach directly.
    QByteArray noProxyFor(QByteArrayView scheme) const;
    // The same proxies as Chromium's switches, for the browser that loads
    // the pages: --proxy-server and --proxy-bypass-list, or
    // --no-proxy-server. A name in no_proxy spares itself and the names
    // under it, as it does for the pictures.
    QStringList browserArguments() const;

private:
    struct Bypass
    {
        QByteArray scheme;   // empty for every scheme
        QByteArray host;     // libcurl's form; "*" for every host, "<local>" for names without a dot
    };
    bool bypasses(QByteArrayView scheme, QByteArrayView rule) const;

    QByteArray m_all;
    QByteArray m_http;
    QByteArray m_https;
    QList<Bypass> m_bypasses;
};
