#include "pagememorywatch.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

// A page process killed this long ago still names its page's end.
constexpr int ReasonMs = 3000;

qint64 &boundBytes()
{
    static qint64 bytes = PageMemoryWatch::DefaultBound;
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The processes pid started, as each of its threads tells them.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QByteArray &child : readAll(tasks + u'/' + task + QStringLiteral("/children")).split(' ')) {
            if (const qint64 id = child.trimmed().toLongLong(); id > 0)
                children.append(id);
        }
    }
    return children;
}

QString sizeText(qint64 bytes)
{
    if (bytes % (qint64(1) << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    return QStringLiteral("%1 MiB").arg(bytes >> 20);
}

} // namespace

qint64 PageMemoryWatch::bound()
{
    return boundBytes();
}

void PageMemoryWatch::setBound(qint64 bytes)
{
    boundBytes() = bytes;
}

PageMemoryWatch::PageMemoryWatch(qint64 browserPid, QObject *parent)
    : QObject(parent)
    , m_browser(browserPid)
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &PageMemoryWatch::sample);
    wake();
}

void PageMemoryWatch::wake()
{
    if (m_stopped)
        return;
    m_idleSamples = 0;
    if (m_timer->interval() != SampleMs || !m_timer->isActive())
        m_timer->start(SampleMs);
}

void PageMemoryWatch::stop()
{
    m_stopped = true;
    m_timer->stop();
}

QString PageMemoryWatch::reason() const
{
    return m_killed.isValid() && m_killed.elapsed() < ReasonMs ? m_reason : QString();
}

void PageMemoryWatch::sample()
{
    static const qint64 pageSize = ::sysconf(_SC_PAGESIZE);
    QSet<qint64> seen;
    QList<qint64> next = childrenOf(m_browser);
    int pages = 0;
    while (!next.isEmpty()) {
        const qint64 pid = next.takeLast();
        next += childrenOf(pid);
        // A page process is forked by the zygote and names itself a moment
        // later, its arguments then one string: only what is known to be
        // one is not asked again.
        if (!m_pages.contains(pid) && !readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("--type=renderer"))
            continue;
        seen.insert(pid);
        ++pages;
        // The second field: resident pages.
        const QList<QByteArray> fields = readAll(QStringLiteral("/proc/%1/statm").arg(pid)).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() * pageSize > boundBytes() && ::kill(pid_t(pid), SIGKILL) == 0) {
            m_reason = tr("the page used more than %1").arg(sizeText(boundBytes()));
            m_killed.start();
        }
    }
    m_pages = seen;
    m_idleSamples = pages > 0 ? 0 : m_idleSamples + 1;
    const int interval = m_idleSamples < IdleAfterSamples ? SampleMs : IdleSampleMs;
    if (m_timer->interval() != interval)
        m_timer->setInterval(interval);
}
