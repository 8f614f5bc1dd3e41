#pragma once

#include "httpresult.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

class CaptureJob;

// The limits shared by the capture jobs of one window: connections and
// transfers at once, as each host's HTTP version allows, servers that asked
// for a pause or could not be reached, and the bytes of pictures held in
// memory.
// A freed slot is offered to the jobs saving their pages first, then to
// those fetching ahead of their turn, each in the order they joined (a job
// fetching ahead that starts to save joins anew), so the page being saved
// always comes before a page fetched ahead of its turn.
class TransferSlots : public QObject
{
    Q_OBJECT
public:
    // Browsers' own limits: enough to hide the network's round trips,
    // few enough not to burden one server. A host is taken to speak
    // HTTP/1.1, one transfer on each of at most MaxPerHost connections,
    // until it has answered over HTTP/2: then all its transfers share one
    // connection, at most MaxStreamsPerHost at once. MaxInAll bounds the
    // connections of all hosts together.
    static constexpr int MaxPerHost = 6;
    static constexpr int MaxInAll = 16;
    static constexpr int MaxStreamsPerHost = 100;

    explicit TransferSlots(QObject *parent = nullptr);

    // False also while the host's pause lasts.
    bool isFree(const QString &host) const;
    void take(const QString &host);
    // Then offers the slot to the jobs that joined, in the order above.
    void give(const QString &host);
    // What the host's last answer came over decides its limits from then on.
    void learn(const QString &host, HttpResult::Protocol protocol);

    void join(CaptureJob *job);
    void leave(CaptureJob *job);

    // A server that answered 429 or 503 asked the client to wait: no new
    // transfer to it starts for ms, asked being the seconds it gave, if any.
    // When the pause is over the jobs are offered its slots again.
    void pauseHost(const QString &host, int ms, qint64 asked = -1);
    qint64 pauseLeftMs(const QString &host) const;
    qint64 pauseAskedSeconds(const QString &host) const;

    // A host that could not be reached is asked again by one picture alone;
    // the host's other pictures wait for what it finds. True when the caller
    // is to be that one, false when another already is.
    bool retryHost(const QString &host);
    bool isHostRetried(const QString &host) const { return m_retried.contains(host); }
    // The one asking again reached the host, or was dropped: the others may
    // go, and the jobs are offered the host's slots again.
    void retryEnded(const QString &host);
    // The host could not be reached after all: every picture of it still to
    // come in this run fails at once with that result.
    void hostUnreachable(const QString &host, const HttpResult &result);
    const HttpResult *unreachable(const QString &host) const;
    // A new run asks every host again.
    void forgetUnreachable() { m_unreachable.clear(); }

    // Where the folder takes no file when a picture's transfer starts, the
    // picture is held in memory and saved once it has come (the user may make
    // the folder meanwhile). The pictures all jobs hold at one time may take
    // up to this many bytes together.
    static constexpr qint64 DefaultMemoryLimit = 256 * 1024 * 1024;
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    // False, holding nothing, when bytes more would pass the limit.
    bool hold(qint64 bytes);
    void letGo(qint64 bytes) { m_heldBytes -= bytes; }

private:
    void offer();
    void armPauseEnd();
    void pauseEnded();

    struct Pause
    {
        QDeadlineTimer until;
        qint64 asked = -1;
    };

    int connectionsFor(const QString &host, int transfers) const;

    QHash<QString, int> m_perHost;
    QSet<QString> m_multiplexed;   // hosts that answered over HTTP/2
    int m_inAll = 0;               // connections, as the hosts' versions count them
    QList<QPointer<CaptureJob>> m_jobs;
    QHash<QString, Pause> m_pauses;
    QSet<QString> m_retried;
    QHash<QString, HttpResult> m_unreachable;
    QTimer m_pauseEnd;
    qint64 m_memoryLimit = DefaultMemoryLimit;
    qint64 m_heldBytes = 0;
};
