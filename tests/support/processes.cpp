/*
 * Finds processes below the current one by reading /proc. A search first records the parent of
 * every listed process, then climbs from each one towards this process, counting levels. Processes
 * may end between these reads, so a file that cannot be opened gives -1 or an empty string instead
 * of an error.
 */
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include <unistd.h>

namespace {

qint64 parentOf(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
    const QByteArray line = stat.readAll();
    // For "12 (a b) S 7 1" this splits "S 7 1", so the parent id is field 1.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

QString commandLineOf(const QString &pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray text = file.readAll();
    // Arguments are separated by NUL bytes; with spaces a needle can span several of them.
    text.replace('\0', ' ');
    return QString::fromLocal8Bit(text);
}

} // namespace

QList<qint64> descendantProcesses(const QString &needle, int minDepth)
{
    QHash<qint64, qint64> parents;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool isNumber = false;
        const qint64 id = pid.toLongLong(&isNumber);
        if (isNumber)
            parents.insert(id, parentOf(pid));
    }

    const qint64 self = ::getpid();
    QList<qint64> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        qint64 ancestor = it.value();
        int depth = 1;
        // If 300's parent is 200 and 200's is this process, 300 ends at depth 2. An unlisted
        // parent gives -1 and stops the climb, and the limit of 64 ends it should the recorded
        // parents form a loop.
        for (; ancestor > 1 && ancestor != self && depth < 64; ++depth)
            ancestor = parents.value(ancestor, -1);
        if (ancestor == self && depth >= minDepth
            && (needle.isEmpty() || commandLineOf(QString::number(it.key())).contains(needle)))
            found.append(it.key());
    }
    return found;
}

int descendantProcessCount(const QString &needle, int minDepth)
{
    return int(descendantProcesses(needle, minDepth).size());
}

QList<qint64> stillRunning(const QList<qint64> &processes, const QString &needle)
{
    QList<qint64> running;
    for (const qint64 pid : processes) {
        // A zombie has no command line left: it is not running.
        const QString commandLine = commandLineOf(QString::number(pid));
        if (!commandLine.isEmpty() && commandLine.contains(needle))
            running.append(pid);
    }
    return running;
}
