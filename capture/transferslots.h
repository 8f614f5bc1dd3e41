#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class CaptureJob;

// The limits on transfers at once, shared by the capture jobs of one window.
// A freed slot is offered to the jobs in the order they joined, so the page
// being saved always comes before a page fetched ahead of its turn.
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

private:
    QHash<QString, int> m_perHost;
    int m_inAll = 0;
    QList<QPointer<CaptureJob>> m_jobs;
};
