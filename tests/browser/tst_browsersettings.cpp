// What the browser is started with and how it introduces itself, without
// starting it.

#include "devtools/browseridentity.h"
#include "devtools/browserprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

class TestBrowserSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void introducesItselfAsTheDesktopBrowser();
    void productWithoutAVersionNamesNone();
    void switches_data();
    void switches();
};

void TestBrowserSettings::introducesItselfAsTheDesktopBrowser()
{
    // What Debian 12's shell of version 156 tells, and what its desktop
    // Chromium of that version sends (its own client hints, less the
    // headless brand).
    const BrowserIdentity identity = BrowserIdentity::fromVersion(
            u"HeadlessChrome/156.0.8078.159"_s,
            u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.8078.159 "
            "Safari/537.36"_s);
    QCOMPARE(identity.userAgent,
             u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36"_s);
    QCOMPARE(QJsonDocument(identity.metadata.value("brands"_L1).toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"brand":"Not:A-Brand","version":"8"},{"brand":"Chromium","version":"156"}])"));
    QCOMPARE(QJsonDocument(identity.metadata.value("fullVersionList"_L1).toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"brand":"Not:A-Brand","version":"8.0.0.0"},{"brand":"Chromium","version":"156.0.8078.159"}])"));
    QCOMPARE(identity.metadata.value("platform"_L1).toString(), u"Linux"_s);
    QCOMPARE(identity.metadata.value("mobile"_L1).toBool(true), false);
}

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
    const QStringList arguments = BrowserProcess::arguments({ proxies, false }, asRoot);
    // Driven over the pipe alone: no port another program could reach.
    QVERIFY(arguments.contains(u"--remote-debugging-pipe"_s));
    QVERIFY(arguments.filter(u"--remote-debugging-port"_s).isEmpty());
    // Pages load no images, and nobody hears them.
    QCOMPARE(arguments.filter(u"--blink-settings="_s).size(), 1);
    QVERIFY(arguments.filter(u"--blink-settings="_s).constFirst().contains(u"imagesEnabled=false"_s));
    QVERIFY(arguments.contains(u"--mute-audio"_s));
    QVERIFY(arguments.contains(proxies.constFirst()));
    // Its sandbox is switched off only where Chromium will not start with it.
    QCOMPARE(arguments.contains(u"--no-sandbox"_s), asRoot);
}

QTEST_GUILESS_MAIN(TestBrowserSettings)
#include "tst_browsersettings.moc"
