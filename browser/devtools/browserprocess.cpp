#include "browserprocess.h"

#include "devtoolsconnection.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Debian's /usr/bin/chromium-headless-shell is a script in front of this.
constexpr char DefaultProgram[] = "/usr/lib/chromium/chromium-headless-shell";
// Past this, what it printed is cut from the front.
constexpr qsizetype MaxOutput = 4096;
constexpr int EndWaitMs = 3000;

QString &programPath()
{
    static QString path = QString::fromLatin1(DefaultProgram);
    return path;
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
        const QString words = lastWords().isEmpty() ? QString() : QStringLiteral(": ") + lastWords();
        end(status == QProcess::CrashExit ? tr("the browser crashed%1").arg(words)
                                          : tr("the browser quit with exit code %1%2").arg(code).arg(words));
        // Nothing of it is left to write there.
        m_profile.reset();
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
                              "Install the package %2, for example with \"sudo apt install %2\", and press Go! again.")
                                   .arg(path, QLatin1String(Package));
        return false;
    }

    // Private to this user, as QTemporaryDir makes it.
    m_profile = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tessavo-browser-XXXXXX")));
    int pair[2];
    if (!m_profile->isValid() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (errorString)
            *errorString = tr("The browser could not be started: %1")
                                   .arg(m_profile->isValid() ? QString::fromLocal8Bit(::strerror(errno)) : m_profile->errorString());
        m_profile.reset();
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
        m_profile.reset();
        return false;
    }
    m_process.setChildProcessModifier([child] {
        ::dup2(child, 3);
        ::dup2(child, 4);
        // Should the program die, so does the browser, and with it its pages.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    QStringList arguments = BrowserProcess::arguments(options, ::geteuid() == 0);
    arguments.prepend(u"--user-data-dir="_qs + m_profile->path());
    m_process.start(path, arguments);
    const bool started = m_process.waitForStarted();
    ::close(child);
    if (!started) {
        ::close(pair[0]);
        if (errorString)
            *errorString = tr("The browser %1 could not be started: %2").arg(path, m_process.errorString());
        m_profile.reset();
        return false;
    }

    m_connection = new DevToolsConnection(pair[0], this);
    connect(m_connection, &DevToolsConnection::closed, this, [this](const QString &why) {
        // The process itself may say more (a crash) a moment later.
        end(why);
    });
    m_connection->send(QStringLiteral("Browser.getVersion"), {}, {}, this, [this](const DevToolsReply &reply) {
        if (!reply.ok())
            return;
        m_identity = BrowserIdentity::fromVersion(reply.result.value(QLatin1String("product")).toString(),
                                                  reply.result.value(QLatin1String("userAgent")).toString());
        Q_EMIT identified();
    });
    // Nothing a page starts to download is written anywhere.
    m_connection->send(QStringLiteral("Browser.setDownloadBehavior"), { { QStringLiteral("behavior"), QStringLiteral("deny") } });
    return true;
}

QString BrowserProcess::lastWords() const
{
    QList<QByteArray> lines = m_output.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromLocal8Bit(lines.constLast().trimmed());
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
