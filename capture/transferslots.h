#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class CaptureJob;

// The limits shared by the capture jobs of one window: transfers at once,
// and the bytes of pictures held in memory. A freed slot is offered to the
// jobs in the order they joined, so the page being saved always comes before
// a page fetched ahead of its turn.
class TransferSlots : public QObject
{
    Q_OBJECT
public:
    // Browsers' own limits: enough to hide the network's round trips,
    // few enough not to burden one server.
    static constexpr int MaxPerHost = 6;
    static constexpr int MaxInAll = 16;

    using QObject::QObject;

    bool isFree(const QString &host) const;
    void take(const QString &host);
    // Then offers the slot to the jobs that joined, oldest first.
    void give(const QString &host);

    void join(CaptureJob *job);
    void leave(CaptureJob *job);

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
    QHash<QString, int> m_perHost;
    int m_inAll = 0;
    QList<QPointer<CaptureJob>> m_jobs;
    qint64 m_memoryLimit = DefaultMemoryLimit;
    qint64 m_heldBytes = 0;
};
