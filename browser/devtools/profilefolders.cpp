#include "profilefolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Prefix[] = "tessavo-browser-";
constexpr char ProfileSwitch[] = "--user-data-dir=";
// A folder of an older program names none: it may be that program's, made
// a moment ago, its browser not started yet.
constexpr int UnnamedGraceSeconds = 60;

// Whether a process of that id runs here (as anybody).
bool runs(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The profile folders of the browsers that run: each names its own on its
// command line.
QSet<QString> profilesInUse()
{
    QSet<QString> profiles;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (!pid.front().isDigit())
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &argument : file.readAll().split('\0')) {
            if (argument.startsWith(ProfileSwitch))
                profiles.insert(QFile::decodeName(argument.mid(qsizetype(sizeof ProfileSwitch) - 1)));
        }
    }
    return profiles;
}

bool isLeft(const QString &path, const QString &name, const QSet<QString> &inUse)
{
    // Ours: a real folder of this user, never what a link points to.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid())
        return false;
    if (inUse.contains(path))
        return false;
    // "tessavo-browser-<pid>-XXXXXX": its program is gone.
    static const QRegularExpression named(QStringLiteral("^%1(\\d+)-[^-]+$").arg(QLatin1String(Prefix)));
    const QRegularExpressionMatch program = named.match(name);
    if (program.hasMatch())
        return !runs(program.captured(1).toLongLong());
    return QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) > UnnamedGraceSeconds;
}

} // namespace

namespace ProfileFolders {

QString newFolderTemplate()
{
    return QDir::temp().filePath(
            QStringLiteral("%1%2-XXXXXX").arg(QLatin1String(Prefix)).arg(QCoreApplication::applicationPid()));
}

QStringList removeLeft(const QString &folder)
{
    QStringList removed;
    const QDir dir(folder);
    const QStringList names = dir.entryList({ QLatin1String(Prefix) + u'*' },
                                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (names.isEmpty())
        return removed;
    const QSet<QString> inUse = profilesInUse();
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (isLeft(path, name, inUse) && QDir(path).removeRecursively())
            removed.append(path);
    }
    return removed;
}

void removeLeftInBackground()
{
    QThread *thread = QThread::create([folder = QDir::tempPath()] { removeLeft(folder); });
    thread->setObjectName(QStringLiteral("profile folders"));
    // A folder half removed as the program ends is removed at the next start.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, thread, [thread] { thread->wait(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

} // namespace ProfileFolders
