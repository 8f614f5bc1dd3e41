#include "transferslots.h"

#include "capturejob.h"

bool TransferSlots::isFree(const QString &host) const
{
    return m_inAll < MaxInAll && m_perHost.value(host) < MaxPerHost;
}

void TransferSlots::take(const QString &host)
{
    ++m_inAll;
    ++m_perHost[host];
}

void TransferSlots::give(const QString &host)
{
    --m_inAll;
    if (--m_perHost[host] == 0)
        m_perHost.remove(host);
    // A copy: a job that starts transfers may make another leave.
    const QList<QPointer<CaptureJob>> jobs = m_jobs;
    for (const QPointer<CaptureJob> &job : jobs) {
        if (job)
            job->startTransfers();
    }
}

void TransferSlots::join(CaptureJob *job)
{
    if (!m_jobs.contains(job))
        m_jobs.append(job);
}

void TransferSlots::leave(CaptureJob *job)
{
    m_jobs.removeAll(job);
    m_jobs.removeAll(nullptr);
}

bool TransferSlots::hold(qint64 bytes)
{
    if (m_heldBytes + bytes > m_memoryLimit)
        return false;
    m_heldBytes += bytes;
    return true;
}
