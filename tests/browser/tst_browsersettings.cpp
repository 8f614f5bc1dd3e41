// What the browser is started with and how it introduces itself, without
// starting it.

#include "devtools/browserend.h"
#include "devtools/browseridentity.h"
#include "devtools/browserprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

class TestBrowserSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void introducesItselfAsTheDesktopBrowser();
    void productWithoutAVersionNamesNone();
    void switches_data();
    void switches();
    void endIsToldInItsOwnWordsOnlyWhereTheySayWhy_data();
    void endIsToldInItsOwnWordsOnlyWhereTheySayWhy();
};

namespace {

// What Chromium 156 printed where the kernel gave it no user namespaces,
// and a complaint of the session bus it prints on many desktops.
const QByteArray NoSandbox =
        "[0103/152950.894806:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:130] No usable sandbox! If "
        "this is a Debian system, please install the chromium-sandbox package to solve this problem.\n";
// Its bracket starts with two numbers more than the one above, so both forms of the log prefix are
// read.
const QByteArray BusComplaint =
        "[12:34:0103/152951.000001:ERROR:dbus/object_proxy.cc:573] Failed to call method: "
        "org.freedesktop.DBus.Properties.Get: object_path= /org/freedesktop/UPower\n";

} // namespace

// The headless name must be gone from all that pages are told, while the version stays that of the
// browser in use.
void TestBrowserSettings::introducesItselfAsTheDesktopBrowser()
{
    // What Debian 12's shell of version 156 tells, and what its desktop
    // Chromium of that version sends (its own client hints, less the
    // headless brand).
    const BrowserIdentity identity = BrowserIdentity::fromVersion(
            u"HeadlessChrome/156.0.8078.159"_s,
            u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.8078.159 "
            "Safari/537.36"_s);
    // Only the major version is kept here: 156.0.8078.159 becomes 156.0.0.0.
    QCOMPARE(identity.userAgent,
             u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36"_s);
    // Compared as compact text, so the order of the brands counts as well as their names and
    // versions.
    QCOMPARE(QJsonDocument(identity.metadata.value("brands"_L1).toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"brand":"Not:A-Brand","version":"8"},{"brand":"Chromium","version":"156"}])"));
    // Unlike the user agent, this list carries the version in full.
    QCOMPARE(QJsonDocument(identity.metadata.value("fullVersionList"_L1).toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"brand":"Not:A-Brand","version":"8.0.0.0"},{"brand":"Chromium","version":"156.0.8078.159"}])"));
    QCOMPARE(identity.metadata.value("platform"_L1).toString(), u"Linux"_s);
    // The default is true, so a missing entry fails the check and is not taken for false.
    QCOMPARE(identity.metadata.value("mobile"_L1).toBool(true), false);
}

// With no version after the name there is nothing to build from, so both parts stay empty even
// though a user agent was given.
void TestBrowserSettings::productWithoutAVersionNamesNone()
{
    const BrowserIdentity identity = BrowserIdentity::fromVersion(u"HeadlessChrome"_s, u"Mozilla/5.0"_s);
    QVERIFY(identity.userAgent.isEmpty());
    QVERIFY(identity.metadata.isEmpty());
}

void TestBrowserSettings::switches_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::newRow("a user") << false;
    QTest::newRow("root") << true;
}

void TestBrowserSettings::switches()
{
    QFETCH(bool, asRoot);
    const QStringList proxies{ u"--proxy-server=http=127.0.0.1:3128"_s };
    // Whether it runs as root is passed in, so both rows hold whichever user runs the tests.
    const QStringList arguments = BrowserProcess::arguments({ proxies, false }, asRoot);
    // Driven over the pipe alone: no port another program could reach.
    QVERIFY(arguments.contains(u"--remote-debugging-pipe"_s));
    // The filter matches part of a switch, so a port with any value would be found.
    QVERIFY(arguments.filter(u"--remote-debugging-port"_s).isEmpty());
    // Pages load no images, and nobody hears them.
    QCOMPARE(arguments.filter(u"--blink-settings="_s).size(), 1);
    // The line above asks for a single such switch because Chromium takes the last of a repeated
    // one, and a second would undo this setting.
    QVERIFY(arguments.filter(u"--blink-settings="_s).constFirst().contains(u"imagesEnabled=false"_s));
    QVERIFY(arguments.contains(u"--mute-audio"_s));
    QVERIFY(arguments.contains(proxies.constFirst()));
    // Its sandbox is switched off only where Chromium will not start with it,
    // and otherwise holds for the GPU process too.
    QCOMPARE(arguments.contains(u"--no-sandbox"_s), asRoot);
    // Each row thus expects exactly one of the two switches.
    QCOMPARE(arguments.contains(u"--gpu-sandbox-start-early"_s), !asRoot);
}

void TestBrowserSettings::endIsToldInItsOwnWordsOnlyWhereTheySayWhy_data()
{
    QTest::addColumn<QProcess::ExitStatus>("status");
    // A signal number where the status is CrashExit, the exit code where it is NormalExit.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("killed, its bus complaint last") << QProcess::CrashExit << SIGKILL << BusComplaint
                                                    << u"the browser was killed (SIGKILL)"_s;
    // The sandbox line is in the output but is not quoted: error lines printed before a crash do
    // not explain it.
    QTest::newRow("segmentation fault") << QProcess::CrashExit << SIGSEGV << NoSandbox + BusComplaint
                                        << u"the browser crashed (SIGSEGV)"_s;
    // A FATAL line is quoted even after a crash, without its bracketed prefix.
    QTest::newRow("a fatal line, then its crash")
            << QProcess::CrashExit << SIGTRAP
            << BusComplaint + "[1:1:0103/1.2:FATAL:gpu/ipc/service/gpu_init.cc:54] Exiting GPU process.\n"
            << u"the browser crashed (SIGTRAP): Exiting GPU process."_s;
    // Only with a failing exit code is an error line quoted, again without its prefix.
    QTest::newRow("exit 1, no usable sandbox")
            << QProcess::NormalExit << 1 << BusComplaint + NoSandbox
            << u"the browser quit with exit code 1: No usable sandbox! If this is a Debian system, please install "
               "the chromium-sandbox package to solve this problem."_s;
    // A zero exit code is left out of the reason, and so is the logged error.
    QTest::newRow("exit 0, its bus complaint last") << QProcess::NormalExit << 0 << BusComplaint
                                                    << u"the browser quit"_s;
    // Output without a log prefix is not quoted; the code alone is told.
    QTest::newRow("exit 3, nothing logged") << QProcess::NormalExit << 3 << QByteArray("some words\n")
                                            << u"the browser quit with exit code 3"_s;
}

void TestBrowserSettings::endIsToldInItsOwnWordsOnlyWhereTheySayWhy()
{
    QFETCH(QProcess::ExitStatus, status);
    QFETCH(int, code);
    QFETCH(QByteArray, output);
    QFETCH(QString, reason);
    // The reason depends on these three values alone, so a row needs no process.
    QCOMPARE(browserEndReason(status, code, output), reason);
}

QTEST_GUILESS_MAIN(TestBrowserSettings)
#include "tst_browsersettings.moc"
