#include "browserprocess.h"

#include "browserend.h"
#include "devtoolsconnection.h"
#include "pagememorywatch.h"
#include "profilefolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Debian's /usr/bin/chromium-headless-shell is a script in front of this.
constexpr char DefaultProgram[] = "/usr/lib/chromium/chromium-headless-shell";
// Past this, what it printed is cut from the front.
constexpr qsizetype MaxOutput = 4096;
constexpr int EndWaitMs = 3000;
// Its first answer comes within 0.05 s warm, 0.2 s with its files out of
// the page cache; one that has said nothing by then will not.
constexpr int FirstAnswerMs = 5000;

QString &programPath()
{
    static QString path = QString::fromLatin1(DefaultProgram);
    return path;
}

// Asks the browser for its version on fd, before the connection takes it
// over, and waits for the answer: one message up to its NUL, read off the
// socket exactly, so that nothing after it is lost. The answer's result, or
// none when the browser closed its end or said nothing within the deadline
// (timedOut).
std::optional<QJsonObject> askVersion(int fd, QDeadlineTimer deadline, bool *timedOut)
{
    *timedOut = false;
    const QByteArray command = R"({"id":0,"method":"Browser.getVersion"})" + QByteArray(1, '\0');
    if (::send(fd, command.constData(), size_t(command.size()), MSG_NOSIGNAL) != command.size())
        return std::nullopt;
    QByteArray seen;
    for (;;) {
        pollfd readable{ fd, POLLIN, 0 };
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            *timedOut = true;
        if (ready <= 0)
            return std::nullopt;
        seen.resize(seen.size() + 65536);
        const ssize_t got = ::recv(fd, seen.data(), size_t(seen.size()), MSG_PEEK);
        if (got <= 0)
            return std::nullopt;
        seen.resize(got);
        const qsizetype end = seen.indexOf('\0');
        if (end < 0)
            continue;
        seen.resize(end + 1);
        if (::recv(fd, seen.data(), size_t(seen.size()), 0) != seen.size())
            return std::nullopt;
        seen.chop(1);
        const QJsonObject answer = QJsonDocument::fromJson(seen).object();
        if (answer.value(QLatin1String("id")).toInt(-1) != 0 || !answer.contains(QLatin1String("result")))
            return std::nullopt;
        return answer.value(QLatin1String("result")).toObject();
    }
}

// In the child, before its exec: every descriptor above the pipe's closes
// at the exec. The program's own (libcurl's sockets and its wake-up pair,
// a picture's kept connection) are not all close-on-exec, and QProcess
// closes none; QProcess's own report of a failed exec stays open until then.
void closeAboveThePipeOnExec()
{
    constexpr unsigned First = 5;
    if (::close_range(First, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    rlimit open{};
    const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY ? open.rlim_cur : 65536;
    for (rlim_t fd = First; fd < most; ++fd) {
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

QString BrowserProcess::program()
{
    return programPath();
}

void BrowserProcess::setProgram(const QString &path)
{
    programPath() = path;
}

QStringList BrowserProcess::arguments(const Options &options, bool asRoot)
{
    QStringList arguments{
        QStringLiteral("--headless"),
        QStringLiteral("--remote-debugging-pipe"),
        // The scan needs the pictures' addresses, not their pixels. The parser
        // looks ahead for nothing: its look-ahead of every image element
        // costs the time of their number squared with images off (20,000 of
        // them: 24 s, 1.6 s without), and what it would fetch early (a style
        // sheet, a script) the page still asks for in turn.
        QStringLiteral("--blink-settings=imagesEnabled=%1,doHtmlPreloadScanning=false")
                .arg(options.loadImages ? QLatin1String("true") : QLatin1String("false")),
        // Nobody hears a page.
        QStringLiteral("--mute-audio"),
        // window.open and links to new windows make none.
        QStringLiteral("--block-new-web-contents"),
        // Pages see a desktop browser, not one under automation.
        QStringLiteral("--disable-blink-features=AutomationControlled"),
        // Nothing of its own over the network: no updates, pings or reports.
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-domain-reliability"),
        QStringLiteral("--no-pings"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--log-level=3"),
        // Real pages at 4 hidden pages: 90 MiB less at the peak, the same
        // time and CPU; the network service as a thread of the browser, one
        // process fewer.
        QStringLiteral("--js-flags=--optimize-for-size"),
        QStringLiteral("--enable-features=NetworkServiceInProcess2"),
    };
    arguments += options.proxyArguments;
    if (asRoot)
        arguments.append(QStringLiteral("--no-sandbox"));
    else
        // The GPU process takes every page's compositor and WebGL commands:
        // it gets its seccomp filter too, which it otherwise goes without.
        arguments.append(QStringLiteral("--gpu-sandbox-start-early"));
    return arguments;
}

BrowserProcess::BrowserProcess(QObject *parent)
    : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        m_output += m_process.readAllStandardOutput();
        if (m_output.size() > MaxOutput)
            m_output.remove(0, m_output.size() - MaxOutput);
    });
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_output += m_process.readAllStandardOutput();
        end(browserEndReason(status, code, m_output));
        // Nothing of it is left to write there.
        dropProfile();
    });
}

BrowserProcess::~BrowserProcess()
{
    m_process.disconnect(this);
    // Nobody is told: whoever waits on it goes with it.
    delete m_connection.data();
    // Its end of the pipe read, it quits at once; what does not is killed.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(EndWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(EndWaitMs);
    }
    dropProfile();
}

bool BrowserProcess::isRunning() const
{
    // Gone as soon as either end of it is: its pipe may close before the
    // process is reaped.
    return !m_ended && m_connection && m_connection->isOpen() && m_process.state() != QProcess::NotRunning;
}

bool BrowserProcess::start(const Options &options, QString *errorString)
{
    const QString path = program();
    const QFileInfo binary(path);
    if (!binary.isFile() || !binary.isExecutable()) {
        if (errorString)
            *errorString = tr("Pages are loaded by Chromium's headless shell, which is not installed (%1 is missing). "
                              "Install the package %2, for example with \"apt install %2\" as root (or with sudo), and press Go! again.")
                                   .arg(path, QLatin1String(Package));
        return false;
    }

    // Private to this user, as QTemporaryDir makes it; named after this
    // program, so that the next one knows whether it still runs.
    m_profile = std::make_unique<QTemporaryDir>(ProfileFolders::newFolderTemplate());
    int pair[2];
    if (!m_profile->isValid() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (errorString)
            *errorString = tr("The browser could not be started: %1")
                                   .arg(m_profile->isValid() ? QString::fromLocal8Bit(::strerror(errno)) : m_profile->errorString());
        dropProfile();
        return false;
    }
    // The browser reads commands on 3 and writes on 4: one socket serves
    // both. Moved above them first, so that neither dup2 overwrites it.
    const int child = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    const int movedError = errno;
    ::close(pair[1]);
    if (child < 0) {
        ::close(pair[0]);
        if (errorString)
            *errorString = tr("The browser could not be started: %1").arg(QString::fromLocal8Bit(::strerror(movedError)));
        dropProfile();
        return false;
    }
    m_process.setChildProcessModifier([child] {
        ::dup2(child, 3);
        ::dup2(child, 4);
        closeAboveThePipeOnExec();
        // Should the program die, so does the browser, and with it its pages.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_sandboxed = ::geteuid() != 0;
    QStringList arguments = BrowserProcess::arguments(options, !m_sandboxed);
    arguments.prepend(u"--user-data-dir="_qs + m_profile->path());
    m_process.start(path, arguments);
    const bool started = m_process.waitForStarted();
    ::close(child);
    if (started)
        ProfileFolders::removeAtExit(m_process.processId(), m_profile->path());
    if (!started) {
        ::close(pair[0]);
        if (errorString)
            *errorString = tr("The browser %1 could not be started: %2").arg(path, m_process.errorString());
        dropProfile();
        return false;
    }

    // A browser that ends, or says nothing, before its first answer cannot
    // start here: Go! says why, in its own words where it gave them.
    bool timedOut = false;
    const std::optional<QJsonObject> version = askVersion(pair[0], QDeadlineTimer(FirstAnswerMs), &timedOut);
    if (!version) {
        ::close(pair[0]);
        if (timedOut)
            m_process.kill();
        m_process.waitForFinished(EndWaitMs);
        if (errorString)
            *errorString = tr("The browser could not be started: %1")
                                   .arg(timedOut ? tr("it did not answer within %1 s").arg(FirstAnswerMs / 1000)
                                                 : browserEndReason(m_process.exitStatus(), m_process.exitCode(), m_output));
        dropProfile();
        return false;
    }
    m_identity = BrowserIdentity::fromVersion(version->value(QLatin1String("product")).toString(),
                                              version->value(QLatin1String("userAgent")).toString());

    m_connection = new DevToolsConnection(pair[0], this);
    // A page target made is a page process about to start. Once the
    // browser has been reaped its id may name another process at once.
    m_memoryWatch = new PageMemoryWatch(m_process.processId(), this);
    connect(m_connection, &DevToolsConnection::browserEvent, m_memoryWatch, &PageMemoryWatch::wake);
    connect(&m_process, &QProcess::finished, m_memoryWatch, &PageMemoryWatch::stop);
    connect(m_connection, &DevToolsConnection::closed, this, [this](const QString &why) {
        // The process itself may say more (a crash) a moment later.
        end(why);
    });
    // Nothing a page starts to download is written anywhere.
    m_connection->send(QStringLiteral("Browser.setDownloadBehavior"), { { QStringLiteral("behavior"), QStringLiteral("deny") } });
    return true;
}

void BrowserProcess::dropProfile()
{
    if (m_profile)
        ProfileFolders::forget(m_profile->path());
    m_profile.reset();
}

QString BrowserProcess::pageEndReason() const
{
    return m_memoryWatch ? m_memoryWatch->reason() : QString();
}

void BrowserProcess::end(const QString &why)
{
    if (m_ended)
        return;
    m_ended = true;
    // Its owner hears of the end before any command learns that it failed
    // (those failures come from the event loop), so that pages it held
    // can be loaded again rather than failed.
    if (m_connection)
        m_connection->close(why);
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill();
    Q_EMIT ended(why);
}
