#include "processmemory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <unistd.h>

namespace {

QByteArray readProcFile(int pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/PID/stat after the command name, which may hold spaces.
QList<QByteArray> statFields(int pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
}

} // namespace

ProcessUsage processUsage(int pid)
{
    ProcessUsage usage;
    usage.pid = pid;
    const QByteArray cmdline = readProcFile(pid, "cmdline");
    usage.name = QFileInfo(QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0')))).fileName();
    for (const QByteArray &line : readProcFile(pid, "status").split('\n')) {
        if (line.startsWith("VmHWM:"))
            usage.peakRssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // Fields 14 and 15 of stat (utime, stime), counted from the state at 3.
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() > 12) {
        const double ticks = double(::sysconf(_SC_CLK_TCK));
        usage.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
    }
    return usage;
}

QList<ProcessUsage> descendantUsage()
{
    QHash<int, QList<int>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1)
            children[fields.at(1).toInt()].append(pid);
    }

    QList<ProcessUsage> found;
    QList<int> pending = children.value(int(::getpid()));
    while (!pending.isEmpty()) {
        const int pid = pending.takeFirst();
        found.append(processUsage(pid));
        pending.append(children.value(pid));
    }
    return found;
}
