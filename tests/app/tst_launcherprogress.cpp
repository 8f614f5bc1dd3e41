// The launcher entry's progress as a dock hears it: a bus of the test's own
// (dbus-daemon), one connection that sends and one that listens.

#include "launcherprogress.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

// initTestCase() starts the bus once; init() and cleanup() then open and close the connections
// around each test and each data row. The sender connection is opened by the tests themselves.
class TestLauncherProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void updateNamesTheEntryAndItsProgress();
    void sendsOnlyWhatChanges_data();
    void sendsOnlyWhatChanges();
    void withoutABusNothingIsSent();

    // What the listening connection hears.
    void heard(const QDBusMessage &message) { m_heard.append(message); }

private:
    // What the entry was told, one word each: the fraction, or "hidden".
    QStringList heardUpdates() const;

    // Stays NotRunning when no dbus-daemon is found, which cleanupTestCase() checks before it ends
    // the process.
    QProcess m_daemon;
    // Empty means there is no bus. init() and the tests that need one check this before they
    // connect.
    QString m_address;
    // Filled by heard() from the event loop, so new entries turn up only while a test waits, as
    // QTRY_COMPARE does.
    QList<QDBusMessage> m_heard;
};

void TestLauncherProgress::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (daemon.isEmpty())
        return;   // the tests that need a bus skip
    // With --nofork the daemon stays the direct child that QProcess can end. --print-address=1
    // writes the bus address to standard output, where it is read below.
    m_daemon.start(daemon, { u"--session"_s, u"--nofork"_s, u"--print-address=1"_s });
    QVERIFY(m_daemon.waitForStarted());
    // Waits for a whole line, not just the first bytes, since a partial address would not connect.
    QVERIFY(QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 10000));
    m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestLauncherProgress::cleanupTestCase()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000))
        m_daemon.kill();
}

void TestLauncherProgress::init()
{
    // Messages left from the row before would spoil the counts of this one.
    m_heard.clear();
    if (m_address.isEmpty())
        return;
    QDBusConnection listener = QDBusConnection::connectToBus(m_address, u"listener"_s);
    QVERIFY(listener.isConnected());
    // QDBusConnection takes its slots by name only.
    QVERIFY(listener.connect(QString(), QString(), LauncherProgress::Interface, u"Update"_s, this,
                             SLOT(heard(QDBusMessage))));
    // A call that waits for its answer: the bus has the match above by then.
    QVERIFY(listener.interface()->isServiceRegistered(u"org.freedesktop.DBus"_s).value());
}

void TestLauncherProgress::cleanup()
{
    // connectToBus() hands back the open connection for a name already in use, so both names are
    // given up here for the next test to start anew.
    QDBusConnection::disconnectFromBus(u"listener"_s);
    QDBusConnection::disconnectFromBus(u"sender"_s);
}

QStringList TestLauncherProgress::heardUpdates() const
{
    QStringList updates;
    for (const QDBusMessage &message : m_heard) {
        // The map arrives as a QDBusArgument, which has to be unpacked with qdbus_cast. A message
        // without a second argument gives an empty map and so reads as "hidden".
        const QVariantMap properties = qdbus_cast<QVariantMap>(message.arguments().value(1));
        // QString::number() writes 0.5 as "0.5" and 1.0 as "1", the way the data rows spell them.
        updates.append(properties.value(u"progress-visible"_s).toBool()
                               ? QString::number(properties.value(u"progress"_s).toDouble())
                               : u"hidden"_s);
    }
    return updates;
}

void TestLauncherProgress::updateNamesTheEntryAndItsProgress()
{
    if (m_address.isEmpty())
        QSKIP("no dbus-daemon to start a bus with (Debian 12: the package dbus-daemon)");
    LauncherProgress progress(QDBusConnection::connectToBus(m_address, u"sender"_s));
    QVERIFY(progress.setProgress(0.25));
    QTRY_COMPARE(m_heard.size(), 1);
    const QDBusMessage update = m_heard.constFirst();
    QCOMPARE(update.type(), QDBusMessage::SignalMessage);
    QCOMPARE(update.path(), u"/io/github/tessavo/LauncherEntry"_s);
    QCOMPARE(update.interface(), u"com.canonical.Unity.LauncherEntry"_s);
    QCOMPARE(update.member(), u"Update"_s);
    QCOMPARE(update.signature(), u"sa{sv}"_s);
    QCOMPARE(update.arguments().constFirst().toString(), u"application://tessavo.desktop"_s);
    QVariantMap properties = qdbus_cast<QVariantMap>(update.arguments().value(1));
    QCOMPARE(properties.value(u"progress"_s).metaType(), QMetaType::fromType<double>());
    QCOMPARE(properties.value(u"progress"_s).toDouble(), 0.25);
    QCOMPARE(properties.value(u"progress-visible"_s), QVariant(true));
    QCOMPARE(properties.size(), 2);

    QVERIFY(progress.clear());
    QTRY_COMPARE(m_heard.size(), 2);
    properties = qdbus_cast<QVariantMap>(m_heard.at(1).arguments().value(1));
    // The whole map is compared, so a fraction left in it after clear() fails too.
    QCOMPARE(properties, QVariantMap({ { u"progress-visible"_s, false } }));
}

void TestLauncherProgress::sendsOnlyWhatChanges_data()
{
    QTest::addColumn<QStringList>("calls");   // a fraction for setProgress(), "clear" for clear()
    QTest::addColumn<QStringList>("heard");
    QTest::newRow("the same fraction twice") << QStringList{ u"0.5"_s, u"0.5"_s } << QStringList{ u"0.5"_s };
    QTest::newRow("each new fraction")
            << QStringList{ u"0"_s, u"0.5"_s, u"1"_s } << QStringList{ u"0"_s, u"0.5"_s, u"1"_s };
    // 1.5 goes out as 1, so the 1 after it is a repeat; -2 goes out as 0, and the last 0 is a
    // repeat again. Four calls, two messages.
    QTest::newRow("beyond 0 to 1: its end") << QStringList{ u"1.5"_s, u"1"_s, u"-2"_s, u"0"_s }
                                            << QStringList{ u"1"_s, u"0"_s };
    QTest::newRow("no fraction: 0") << QStringList{ u"nan"_s, u"0"_s } << QStringList{ u"0"_s };
    QTest::newRow("clear with no bar shown") << QStringList{ u"clear"_s } << QStringList{};
    QTest::newRow("clear twice") << QStringList{ u"0.5"_s, u"clear"_s, u"clear"_s }
                                 << QStringList{ u"0.5"_s, u"hidden"_s };
    QTest::newRow("the same fraction after a clear") << QStringList{ u"0.5"_s, u"clear"_s, u"0.5"_s }
                                                     << QStringList{ u"0.5"_s, u"hidden"_s, u"0.5"_s };
}

void TestLauncherProgress::sendsOnlyWhatChanges()
{
    QFETCH(QStringList, calls);
    QFETCH(QStringList, heard);
    if (m_address.isEmpty())
        QSKIP("no dbus-daemon to start a bus with (Debian 12: the package dbus-daemon)");
    LauncherProgress progress(QDBusConnection::connectToBus(m_address, u"sender"_s));
    QStringList sent;
    for (const QString &call : calls) {
        // Both methods return whether a message went out, and those answers are compared with the
        // bus at the end.
        if (call == u"clear"_s ? progress.clear() : progress.setProgress(call.toDouble()))
            sent.append(call);
    }
    // One more that surely goes out: once it is heard, all before it are.
    QVERIFY(progress.setProgress(0.125));
    // 0.125 occurs in no row, so it cannot be dropped as a repeat.
    heard.append(u"0.125"_s);
    QTRY_COMPARE(heardUpdates(), heard);
    // One less for the 0.125, which is not in sent: 0.5, clear, clear gives two sent and three
    // heard.
    QCOMPARE(sent.size(), heard.size() - 1);
}

void TestLauncherProgress::withoutABusNothingIsSent()
{
    // A name that was never connected gives a QDBusConnection that is not connected.
    LauncherProgress progress(QDBusConnection(u"no such connection"_s));
    QVERIFY(!progress.setProgress(0.5));
    QVERIFY(!progress.clear());
    QVERIFY(!progress.setProgress(0.5));
}

QTEST_GUILESS_MAIN(TestLauncherProgress)
#include "tst_launcherprogress.moc"
