/*
 * Reads memory, CPU time and command lines out of /proc, and walks the process tree below the
 * caller. A file that cannot be opened reads as empty, which the parsers turn into zeros and empty
 * strings, so a process that ends midway yields a partly blank record, not an error.
 * descendantUsage() first maps parents to their children, then passes each pid it reaches to
 * processUsage().
 */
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
    // The name may itself hold a ')', so the last one ends it; skipping it and the space puts the
    // state, field 3, at index 0.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
}

// A "Field:   123 kB" line of /proc/PID/status or smaps_rollup, in KiB.
qint64 kibField(const QByteArray &text, const QByteArray &field)
{
    for (const QByteArray &line : text.split('\n')) {
        // With the colon, Pss does not match a longer name such as Pss_Anon.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QString engineType(const QList<QByteArray> &arguments)
{
    // Chromium writes its processes' titles over their command lines as
    // one text, its arguments apart by spaces.
    for (const QByteArray &argument : arguments) {
        for (const QByteArray &word : argument.split(' ')) {
            if (word.startsWith("--type="))
                return QString::fromLatin1(word.mid(7));
        }
    }
    return QString();
}

} // namespace

ProcessUsage processUsage(int pid)
{
    ProcessUsage usage;
    usage.pid = pid;
    const QList<QByteArray> arguments = readProcFile(pid, "cmdline").split('\0');
    usage.name = QFileInfo(QString::fromLocal8Bit(arguments.value(0))).fileName();
    usage.engineRole = engineType(arguments);
    const QByteArray status = readProcFile(pid, "status");
    usage.peakRssKiB = kibField(status, "VmHWM");
    usage.rssKiB = kibField(status, "VmRSS");
    usage.pssKiB = kibField(readProcFile(pid, "smaps_rollup"), "Pss");
    // Fields 14 to 17 of stat (utime, stime, cutime, cstime), counted from the state at 3.
    const QList<QByteArray> fields = statFields(pid);
    // An index is the field number less 3, so cstime (17) is at 14. Ticks become seconds: 250 at
    // 100 per second are 2.5.
    if (fields.size() > 14) {
        const double ticks = double(::sysconf(_SC_CLK_TCK));
        usage.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
        usage.childrenCpuSeconds = (fields.at(13).toDouble() + fields.at(14).toDouble()) / ticks;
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
        // Index 1 is field 4, the parent's pid.
        if (fields.size() > 1)
            children[fields.at(1).toInt()].append(pid);
    }

    QList<ProcessUsage> found;
    // Breadth first from the caller's children; the caller itself is left out.
    QList<int> pending = children.value(int(::getpid()));
    while (!pending.isEmpty()) {
        const int pid = pending.takeFirst();
        found.append(processUsage(pid));
        pending += children.value(pid);
    }
    return found;
}
