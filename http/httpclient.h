#pragma once

#include "httpresult.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class CurlMultiDriver;
class HttpReply;
struct Curl_share;
struct curl_slist;

// The picture downloader's HTTP client: plain GETs with a fixed set of
// request headers, over HTTP/2 where an https server offers it (many at once
// on one connection) and HTTP/1.1 elsewhere, connections kept alive for
// later requests, TLS sessions and cookies held for the client's life, no
// redirects, the proxies the browser's pages take (ProxySettings, read at
// every request), http and https only. Connecting takes at most
// ConnectLimitMs, and a transfer that receives nothing for StallLimitMs,
// waiting for the response included, fails; every byte counts, those of a
// header line still coming too. One that keeps receiving still ends: it
// fails when its body comes slower than the low-speed limit for
// LowSpeedSeconds, when its body is larger than MaxBodyBytes, or when its
// header is larger than MaxHeaderBytes.
//
// A request goes in; one HttpReply::finished(result) comes out, unless the
// caller aborts the reply first.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    explicit HttpClient(CurlMultiDriver *driver, QObject *parent = nullptr);
    ~HttpClient() override;

    // Takes the body piece by piece as it arrives, in place of
    // HttpResult::body. Returning false stops the transfer, which then fails.
    // Called from inside the network layer: it must not touch the client.
    using BodySink = std::function<bool(QByteArrayView piece)>;

    // How a request is asked as the browser would ask it: its User-Agent
    // in place of the fixed one, and a Referer, each when not empty.
    struct AsBrowser
    {
        QByteArray userAgent;
        QByteArray referer;
    };

    // The reply is a child of the client and deletes itself after finished();
    // hold it in a QPointer. abort() cancels without emitting finished().
    // Without asBrowser the request carries the fixed headers alone.
    HttpReply *get(const QString &url, BodySink sink = {}, const AsBrowser &asBrowser = {});

    // Idle connections kept alive for later requests, beyond which the one
    // idle longest is closed.
    void setKeptConnections(int connections);
    // Connections open at once to one host, and transfers at once on one
    // HTTP/2 connection.
    void setHostLimits(int connections, int streams);

    static constexpr int ConnectLimitMs = 30 * 1000;
    static constexpr int StallLimitMs = 30 * 1000;
    // Tests may shorten them.
    void setTimeLimits(int connectMs, int stallMs);
    int stallLimitMs() const { return m_stallLimitMs; }

    // A server that trickles a byte now and then: a transfer whose body
    // comes slower than this, averaged over a few seconds, for
    // LowSpeedSeconds on end fails. The clock runs from the request sent.
    static constexpr int LowSpeedBytesPerSecond = 100;
    static constexpr int LowSpeedSeconds = 60;
    // Tests may shorten it.
    void setLowSpeedLimit(int bytesPerSecond, int seconds);
    int lowSpeedBytesPerSecond() const { return m_lowSpeedBytesPerSecond; }
    int lowSpeedSeconds() const { return m_lowSpeedSeconds; }

    // No picture is that large, and an endless body would fill the disk: a
    // body that grows past it fails, and so does one announced larger,
    // before any of it comes.
    static constexpr qint64 MaxBodyBytes = qint64(1) << 30;
    // Tests may lower it.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    qint64 bodyLimit() const { return m_bodyLimit; }

    // Trusts the certificate authorities in folder (OpenSSL's hashed-name
    // layout) besides the system's bundle, which must still load. Only for
    // tests with an authority of their own: the program never calls it.
    void setExtraCertificateFolder(const QString &folder);

    // A response header line longer than this fails the download, and so
    // do header lines of all the transfer's responses together longer than
    // MaxHeaderBytes. Both lie below libcurl's own bounds (a line of
    // 100 KiB, 300 KB in all in 7.88), so that ours speak first and name it.
    static constexpr int MaxHeaderLineLength = 16384;
    static constexpr qint64 MaxHeaderBytes = 128 * 1024;

private:
    friend class HttpReply;
    QPointer<CurlMultiDriver> m_driver;
    Curl_share *m_share = nullptr;       // the cookies and TLS sessions of all our requests
    QSet<QByteArray> m_http1Origins;     // "https://host:port" asked over HTTP/1.1 alone
    curl_slist *m_headers = nullptr;
    curl_slist *m_proxyHeaders = nullptr;
    QByteArray m_certificateFolder;
    int m_connectLimitMs = ConnectLimitMs;
    int m_stallLimitMs = StallLimitMs;
    int m_lowSpeedBytesPerSecond = LowSpeedBytesPerSecond;
    int m_lowSpeedSeconds = LowSpeedSeconds;
    qint64 m_bodyLimit = MaxBodyBytes;
};

class HttpReply : public QObject
{
    Q_OBJECT
public:
    ~HttpReply() override;
    // Stops the transfer at once; no finished() follows and the reply
    // deletes itself later.
    void abort();

Q_SIGNALS:
    void finished(const HttpResult &result);

private:
    friend class HttpClient;
    explicit HttpReply(QObject *parent);

    struct Transfer;
    void complete(int curlCode);
    void checkStall();
    void finish(const HttpResult &result);
    void failLater(const QString &errorString);
    void release();

    std::unique_ptr<Transfer> d;
};
