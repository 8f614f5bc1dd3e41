// However the program ends, nothing of its browser is left: a signal ends
// it as closing its window does, and a folder a killed program left is
// removed by the next one. Through the real program, driven by the start
// check the installed program is tried with.

#include "devtools/profilefolders.h"
#include "httpserver.h"
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int StartTimeout = 30000;

// A process id that no longer runs.
qint64 goneProcess()
{
    QProcess process;
    process.start(u"true"_s);
    process.waitForFinished();
    return process.processId();
}

} // namespace

class TestProgramEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void signalEndsTheProgramAndItsBrowser_data();
    void signalEndsTheProgramAndItsBrowser();
    void killedProgramsFolderGoesAtTheNextStart();
    void displayThatEndsTakesTheFolderWithIt();
    void browserKeepsItsSandboxForAUser();
    void browserWithoutUserNamespacesCannotStart();
    void leftFoldersAreTheirsAlone_data();
    void leftFoldersAreTheirsAlone();

private:
    // The program on a page that is held, its browser and profile folder up;
    // as another user where one is given, on an X display where one is.
    bool startRun(QProcess &program, const QString &user = QString(), const QString &display = QString());
    QStringList profiles() const;

    HttpServer *m_server = nullptr;
    QTemporaryDir *m_temp = nullptr;
};

void TestProgramEnd::init()
{
    m_server = new HttpServer(this);
    QVERIFY(m_server->listen());
    HttpServer::Response held = HttpServer::html("<img src=\"a.jpg\">");
    held.held = true;
    m_server->route("/held", held);
    // The program's temporary folder, where its browser's profile goes: of this test alone.
    m_temp = new QTemporaryDir;
    QVERIFY(m_temp->isValid());
}

void TestProgramEnd::cleanup()
{
    m_server->release("/held");
    delete m_server;
    delete m_temp;
}

QStringList TestProgramEnd::profiles() const
{
    return QDir(m_temp->path()).entryList({ u"tessavo-browser-*"_s }, QDir::Dirs | QDir::NoDotAndDotDot);
}

bool TestProgramEnd::startRun(QProcess &program, const QString &user, const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, m_temp->path());
    if (!display.isEmpty()) {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DISPLAY"_s, display);
    }
    if (!user.isEmpty())
        environment.insert(u"HOME"_s, m_temp->path());
    if (display.isEmpty())
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"LD_PRELOAD"_s, QStringLiteral(TESSAVO_STARTCHECK));
    environment.insert(u"TESSAVO_CHECK_PAGE"_s, m_server->url(u"/held"_s).toString());
    environment.insert(u"TESSAVO_CHECK_FOLDER"_s, m_temp->path() + u'/');
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    if (user.isEmpty())
        program.start(QStringLiteral(TESSAVO_PROGRAM));
    else
        program.start(u"setpriv"_s, { u"--reuid="_s + user, u"--regid="_s + user, u"--clear-groups"_s,
                                      QStringLiteral(TESSAVO_PROGRAM) });
    return program.waitForStarted()
            && QTest::qWaitFor([this] { return m_server->heldRequestCount() == 1; }, StartTimeout)
            && profiles().size() == 1;
}

void TestProgramEnd::signalEndsTheProgramAndItsBrowser_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestProgramEnd::signalEndsTheProgramAndItsBrowser()
{
    QFETCH(int, signal);
    QProcess program;
    QVERIFY(startRun(program));
    const QList<qint64> browser = descendantProcesses(u"chromium-headless-shell"_s);
    QVERIFY(!browser.isEmpty());

    ::kill(pid_t(program.processId()), signal);
    // It ends as its window's closing ends it: of itself, its browser with
    // it, and its profile folder goes.
    QVERIFY(program.waitForFinished(StartTimeout));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(stillRunning(browser, u"chromium-headless-shell"_s), QList<qint64>());
    QCOMPARE(profiles(), QStringList());
}

void TestProgramEnd::killedProgramsFolderGoesAtTheNextStart()
{
    QProcess killed;
    QVERIFY(startRun(killed));
    const QString left = profiles().constFirst();
    const QList<qint64> browser = descendantProcesses(u"chromium-headless-shell"_s);
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(StartTimeout));
    // Its browser ends with it; its folder stays, for now.
    QTRY_COMPARE_WITH_TIMEOUT(stillRunning(browser, u"chromium-headless-shell"_s), QList<qint64>(), StartTimeout);
    QCOMPARE(profiles(), QStringList(left));
    m_server->release("/held");

    // The next program removes it, and not the folder of one that runs.
    QVERIFY(QDir(m_temp->path()).mkdir(u"tessavo-browser-%1-Running"_s.arg(QCoreApplication::applicationPid())));
    QProcess next;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, m_temp->path());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    next.setProcessEnvironment(environment);
    next.setProcessChannelMode(QProcess::ForwardedChannels);
    next.start(QStringLiteral(TESSAVO_PROGRAM));
    QVERIFY(next.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!profiles().contains(left), StartTimeout);
    QCOMPARE(profiles(), QStringList(u"tessavo-browser-%1-Running"_s.arg(QCoreApplication::applicationPid())));
    next.terminate();
    QVERIFY(next.waitForFinished(StartTimeout));
    QCOMPARE(next.exitStatus(), QProcess::NormalExit);
}

void TestProgramEnd::displayThatEndsTakesTheFolderWithIt()
{
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
        QSKIP("Needs Xvfb (package xvfb).");
    // A display of its own, on the first free number, as at a logout.
    QProcess display;
    display.start(u"Xvfb"_s, { u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s });
    QVERIFY(display.waitForStarted());
    QVERIFY(QTest::qWaitFor([&display] { return display.canReadLine(); }, StartTimeout));
    const QString number = QString::fromLatin1(display.readLine().trimmed());
    const auto endDisplay = qScopeGuard([&display] {
        display.kill();
        display.waitForFinished();
    });
    QProcess program;
    QVERIFY(startRun(program, QString(), u":"_s + number));
    const QList<qint64> browser = descendantProcesses(u"chromium-headless-shell"_s);

    // Qt ends the program at once, without its destructors: the folder goes all the same.
    display.terminate();
    QVERIFY(program.waitForFinished(StartTimeout));
    QCOMPARE(profiles(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(stillRunning(browser, u"chromium-headless-shell"_s), QList<qint64>(), StartTimeout);
}

// Whether command runs and exits 0: what the system lets a test do.
static bool succeeds(const QString &command, const QStringList &arguments)
{
    QProcess process;
    process.start(command, arguments);
    return process.waitForFinished(StartTimeout) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

void TestProgramEnd::browserKeepsItsSandboxForAUser()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
        QSKIP("Needs root, to run the program as another user, and setpriv.");
    // A chroot or a container may give an ordinary user no user namespace,
    // and then no sandbox can start (the next test's case).
    if (!succeeds(u"setpriv"_s, { u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"unshare"_s,
                                  u"--user"_s, u"true"_s }))
        QSKIP("This system gives an ordinary user no user namespace.");
    QCOMPARE(::chown(QFile::encodeName(m_temp->path()).constData(), 65534, 65534), 0);
    QProcess program;
    QVERIFY(startRun(program, u"65534"_s));
    // Every process that takes page content runs with its seccomp filter:
    // the page processes and the GPU process.
    for (const QString &type : { u"--type=renderer"_s, u"--type=gpu-process"_s }) {
        const QList<qint64> processes = descendantProcesses(type);
        QVERIFY2(!processes.isEmpty(), qPrintable(type));
        for (qint64 pid : processes) {
            QFile status(u"/proc/%1/status"_s.arg(pid));
            QVERIFY(status.open(QIODevice::ReadOnly));
            const QByteArray text = status.readAll();
            QVERIFY2(text.contains("\nSeccomp:\t2\n"), qPrintable(type + u": "_s + QString::fromLatin1(text)));
        }
    }
    program.terminate();
    QVERIFY(program.waitForFinished(StartTimeout));
}

void TestProgramEnd::browserWithoutUserNamespacesCannotStart()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(u"unshare"_s).isEmpty())
        QSKIP("Needs root and unshare, for a user namespace that allows no more of them.");
    if (!succeeds(u"unshare"_s, { u"--user"_s, u"--map-root-user"_s, u"true"_s }))
        QSKIP("This system gives no user namespace to make one that allows no more.");
    // As in a container that gives no user namespaces: the program runs as
    // an ordinary user in a namespace of its own, where the browser may make
    // none for its sandbox.
    QVERIFY(QFile(m_temp->path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, m_temp->path());
    environment.insert(u"HOME"_s, m_temp->path());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"TESSAVO_CHECK_PAGE"_s, m_server->url(u"/held"_s).toString());
    environment.insert(u"TESSAVO_CHECK_FOLDER"_s, m_temp->path() + u'/');
    environment.insert(u"TESSAVO_CHECK_PRELOAD"_s, QStringLiteral(TESSAVO_STARTCHECK));
    program.setProcessEnvironment(environment);
    program.start(u"unshare"_s, { u"--user"_s, u"--map-root-user"_s, u"sh"_s, u"-c"_s,
                                  u"echo 1 > /proc/sys/user/max_user_namespaces && "
                                  "exec unshare --user --map-user=1000 --map-group=1000 "
                                  "env LD_PRELOAD=\"$TESSAVO_CHECK_PRELOAD\" \"$0\""_s,
                                  QStringLiteral(TESSAVO_PROGRAM) });
    QVERIFY(program.waitForFinished(StartTimeout));
    const QString told = QString::fromLocal8Bit(program.readAllStandardOutput());
    // Go! says why, in the browser's words, and no page was asked for.
    QVERIFY2(told.contains(u"box \"The browser could not be started: the browser quit with exit code 1: No usable "
                           "sandbox!"_s), qPrintable(told + QString::fromLocal8Bit(program.readAllStandardError())));
    QCOMPARE(m_server->heldRequestCount(), 0);
    QCOMPARE(profiles(), QStringList());
}

void TestProgramEnd::leftFoldersAreTheirsAlone_data()
{
    // How the folder is named: by a program that is gone or that runs, or
    // as older programs named theirs; whether a running process has it as
    // its profile; what it is.
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("its program gone") << u"gone"_s << false << u"folder"_s << true;
    QTest::newRow("its program runs") << u"runs"_s << false << u"folder"_s << false;
    QTest::newRow("a browser has it") << u"gone"_s << true << u"folder"_s << false;
    QTest::newRow("older name, an hour old") << u"older"_s << false << u"folder"_s << true;
    QTest::newRow("older name, just made") << u"older new"_s << false << u"folder"_s << false;
    QTest::newRow("a link to a folder") << u"gone"_s << false << u"link"_s << false;
    QTest::newRow("another user's") << u"gone"_s << false << u"other user"_s << false;
}

void TestProgramEnd::leftFoldersAreTheirsAlone()
{
    QFETCH(QString, program);
    QFETCH(bool, inUse);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    if (kind == u"other user"_s && ::geteuid() != 0)
        QSKIP("Only root makes a folder of another user.");
    const QString name = program == u"gone"_s ? u"tessavo-browser-%1-AbCdEf"_s.arg(goneProcess())
            : program == u"runs"_s         ? u"tessavo-browser-%1-AbCdEf"_s.arg(QCoreApplication::applicationPid())
                                           : u"tessavo-browser-AbCdEf"_s;
    const QString path = m_temp->filePath(name);
    const QString elsewhere = m_temp->filePath(u"elsewhere"_s);
    QVERIFY(QDir().mkpath(elsewhere + u"/Default"_s));
    if (kind == u"link"_s) {
        QVERIFY(QFile::link(elsewhere, path));
    } else {
        QVERIFY(QDir().mkpath(path + u"/Default"_s));
        QFile file(path + u"/Default/Preferences"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        if (program == u"older"_s) {
            const timespec hourAgo[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hourAgo, 0), 0);
        }
        if (kind == u"other user"_s)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
    QProcess user;
    if (inUse) {
        // A process that names it on its command line, as the browser does.
        user.start(u"sh"_s, { u"-c"_s, u"sleep 30; :"_s, u"--user-data-dir="_s + path });
        QVERIFY(user.waitForStarted());
    }

    const QStringList gone = ProfileFolders::removeLeft(m_temp->path());
    QCOMPARE(gone, removed ? QStringList(path) : QStringList());
    QCOMPARE(QFileInfo::exists(path), !removed);
    QVERIFY(QFileInfo::exists(elsewhere + u"/Default"_s));
    user.kill();
    user.waitForFinished();
}

QTEST_GUILESS_MAIN(TestProgramEnd)
#include "tst_programend.moc"
