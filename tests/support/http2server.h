#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

class QProcess;

// A loopback HTTPS server for tests that speaks HTTP/2 (tests/support/
// h2server.py on Debian's python3-h2), with the test certificate for
// 127.0.0.1 that certificateFolder()'s authority signed. It serves the files
// put() gives it, counts connections and streams, records every request's
// headers in the order they came, and can be told to misbehave: the options
// are the script's own ("--reset", "/b.jpg"; "--goaway-after", "3";
// "--max-streams", "1"; "--http1-only"; "--http1-required"; "--delay-ms", "100").
class Http2Server : public QObject
{
    Q_OBJECT
public:
    explicit Http2Server(QObject *parent = nullptr);
    ~Http2Server() override;

    bool start(const QStringList &options = {});
    QUrl url(const QString &path) const;   // "/a.jpg" -> https://127.0.0.1:port/a.jpg
    void put(const QString &name, const QByteArray &bytes);

    // For HttpClient::setExtraCertificateFolder().
    static QString certificateFolder();

    // What the script wrote, one object an event, of the given kind
    // ("connection", "request", "reset", "goaway", ...).
    QList<QJsonObject> events(const QString &kind) const;
    int connectionCount() const { return int(events(QStringLiteral("connection")).size()); }
    QList<QJsonObject> requests() const { return events(QStringLiteral("request")); }
    // The most requests one connection held unanswered at one time.
    int peakOpenStreams() const;
    // The most connections open at one time.
    int peakOpenConnections() const;
    // The protocols its connections took ("h2", "http/1.1"), in order.
    QStringList protocols() const;

private:
    void readEvents();

    QProcess *m_process = nullptr;
    QTemporaryDir m_root;
    quint16 m_port = 0;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
};
