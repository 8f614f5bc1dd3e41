#include "transferslots.h"

#include "capturejob.h"

#include <limits>

TransferSlots::TransferSlots(QObject *parent)
    : QObject(parent)
{
    m_pauseEnd.setSingleShot(true);
    connect(&m_pauseEnd, &QTimer::timeout, this, &TransferSlots::pauseEnded);
}

// An HTTP/2 host's transfers share one connection; every other transfer
// has one of its own.
int TransferSlots::connectionsFor(const QString &host, int transfers) const
{
    return m_multiplexed.contains(host) ? qMin(transfers, 1) : transfers;
}

bool TransferSlots::isFree(const QString &host) const
{
    const int transfers = m_perHost.value(host);
    const bool multiplexed = m_multiplexed.contains(host);
    if (transfers >= (multiplexed ? MaxStreamsPerHost : MaxPerHost) || pauseLeftMs(host) != 0)
        return false;
    return m_inAll + connectionsFor(host, transfers + 1) - connectionsFor(host, transfers) <= MaxInAll;
}

void TransferSlots::take(const QString &host)
{
    int &transfers = m_perHost[host];
    m_inAll += connectionsFor(host, transfers + 1) - connectionsFor(host, transfers);
    ++transfers;
}

void TransferSlots::give(const QString &host)
{
    int &transfers = m_perHost[host];
    m_inAll -= connectionsFor(host, transfers) - connectionsFor(host, transfers - 1);
    if (--transfers == 0)
        m_perHost.remove(host);
    offer();
}

void TransferSlots::learn(const QString &host, HttpResult::Protocol protocol)
{
    if (protocol == HttpResult::Protocol::Unknown)
        return;
    const int transfers = m_perHost.value(host);
    m_inAll -= connectionsFor(host, transfers);
    if (protocol == HttpResult::Protocol::Http2)
        m_multiplexed.insert(host);
    else
        m_multiplexed.remove(host);
    m_inAll += connectionsFor(host, transfers);
}

void TransferSlots::offer()
{
    // A copy: a job that starts transfers may make another leave.
    const QList<QPointer<CaptureJob>> jobs = m_jobs;
    for (const QPointer<CaptureJob> &job : jobs) {
        if (job)
            job->startTransfers();
    }
}

void TransferSlots::join(CaptureJob *job)
{
    // A job saving its page comes before every job fetching ahead of its
    // turn, whenever each joined; otherwise in the order they joined.
    m_jobs.removeAll(job);
    m_jobs.removeAll(nullptr);
    qsizetype at = m_jobs.size();
    if (job->m_committing) {
        at = 0;
        while (at < m_jobs.size() && m_jobs.at(at)->m_committing)
            ++at;
    }
    m_jobs.insert(at, job);
}

void TransferSlots::leave(CaptureJob *job)
{
    m_jobs.removeAll(job);
    m_jobs.removeAll(nullptr);
}

void TransferSlots::pauseHost(const QString &host, int ms, qint64 asked)
{
    Pause &pause = m_pauses[host];
    const QDeadlineTimer until(ms);
    if (until > pause.until || pause.until.hasExpired())
        pause = Pause{ until, asked };
    armPauseEnd();
}

qint64 TransferSlots::pauseLeftMs(const QString &host) const
{
    const auto found = m_pauses.constFind(host);
    return found == m_pauses.constEnd() ? 0 : found->until.remainingTime();
}

qint64 TransferSlots::pauseAskedSeconds(const QString &host) const
{
    return pauseLeftMs(host) > 0 ? m_pauses.value(host).asked : -1;
}

// When the first pause still on ends.
void TransferSlots::armPauseEnd()
{
    qint64 next = -1;
    for (auto it = m_pauses.begin(); it != m_pauses.end();) {
        const qint64 left = it->until.remainingTime();
        if (left == 0) {
            it = m_pauses.erase(it);
            continue;
        }
        next = next < 0 ? left : qMin(next, left);
        ++it;
    }
    if (next >= 0)
        m_pauseEnd.start(int(qMin<qint64>(next, std::numeric_limits<int>::max())));
}

void TransferSlots::pauseEnded()
{
    armPauseEnd();
    offer();
}

bool TransferSlots::retryHost(const QString &host)
{
    if (m_retried.contains(host))
        return false;
    m_retried.insert(host);
    return true;
}

void TransferSlots::retryEnded(const QString &host)
{
    if (m_retried.remove(host))
        QMetaObject::invokeMethod(this, &TransferSlots::offer, Qt::QueuedConnection);
}

void TransferSlots::hostUnreachable(const QString &host, const HttpResult &result)
{
    m_unreachable.insert(host, result);
    retryEnded(host);
}

const HttpResult *TransferSlots::unreachable(const QString &host) const
{
    const auto found = m_unreachable.constFind(host);
    return found == m_unreachable.constEnd() ? nullptr : &*found;
}

bool TransferSlots::hold(qint64 bytes)
{
    if (m_heldBytes + bytes > m_memoryLimit)
        return false;
    m_heldBytes += bytes;
    return true;
}
