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
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The browsers running, with their folders, for an exit() that skips the
// destructors that would end them.
struct AtExit
{
    std::mutex lock;
    std::vector<std::pair<pid_t, std::string>> browsers;
};

AtExit &atExit()
{
    static AtExit *registry = [] {
        std::atexit([] {
            AtExit &registry = atExit();
            const std::lock_guard<std::mutex> held(registry.lock);
            for (const auto &[pid, folder] : registry.browsers) {
                ::kill(pid, SIGKILL);
                // Gone, or a zombie: it writes nothing more.
                for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) {
                    char state = 0;
                    if (FILE *stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
                        if (std::fscanf(stat, "%*d (%*[^)]) %c", &state) != 1)
                            state = 0;
                        std::fclose(stat);
                    }
                    if (state == 'Z')
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
            registry.browsers.clear();
        });
        return new AtExit;
    }();
    return *registry;
}

} // namespace

namespace ProfileFolders {

void removeAtExit(qint64 browser, const QString &folder)
{
    AtExit &registry = atExit();
    const std::lock_guard<std::mutex> held(registry.lock);
    registry.browsers.emplace_back(pid_t(browser), QFile::encodeName(folder).toStdString());
}

void forget(const QString &folder)
{
    AtExit &registry = atExit();
    const std::lock_guard<std::mutex> held(registry.lock);
    const std::string name = QFile::encodeName(folder).toStdString();
    std::erase_if(registry.browsers, [&name](const auto &browser) { return browser.second == name; });
}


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
