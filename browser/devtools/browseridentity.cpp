#include "browseridentity.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

// Chromium's own grease brand for a major version, so the list reads as a
// desktop Chromium's of that version: brand and order follow the version.
QJsonObject greaseBrand(int major, bool fullVersion)
{
    static const char *const Characters[] = { " ", "(", ":", "-", ".", "/", ")", ";", "=", "?", "_" };
    static const char *const Versions[] = { "8", "99", "24" };
    constexpr int count = int(std::size(Characters));
    const QString version = QString::fromLatin1(Versions[major % 3]);
    return { { QStringLiteral("brand"), QStringLiteral("Not%1A%2Brand")
                       .arg(QLatin1String(Characters[major % count]), QLatin1String(Characters[(major + 1) % count])) },
             { QStringLiteral("version"), fullVersion ? version + QStringLiteral(".0.0.0") : version } };
}

QJsonArray brands(int major, const QString &version)
{
    const QJsonObject grease = greaseBrand(major, version.contains(u'.'));
    const QJsonObject chromium{ { QStringLiteral("brand"), QStringLiteral("Chromium") },
                                { QStringLiteral("version"), version } };
    return major % 2 == 0 ? QJsonArray{ grease, chromium } : QJsonArray{ chromium, grease };
}

} // namespace

BrowserIdentity BrowserIdentity::fromVersion(const QString &product, const QString &userAgent)
{
    static const QRegularExpression ProductVersion(QStringLiteral(R"(^[A-Za-z]+/((\d+)\.[\d.]+)$)"));
    const QRegularExpressionMatch match = ProductVersion.match(product);
    if (!match.hasMatch())
        return {};
    const QString fullVersion = match.captured(1);
    const int major = match.captured(2).toInt();

    // The desktop browser tells its major version alone.
    QString desktop = userAgent;
    desktop.replace(QRegularExpression(QStringLiteral(R"(HeadlessChrome/[\d.]+)")),
                    QStringLiteral("Chrome/%1.0.0.0").arg(major));

    const QJsonObject metadata{
        { QStringLiteral("brands"), brands(major, QString::number(major)) },
        { QStringLiteral("fullVersionList"), brands(major, fullVersion) },
        { QStringLiteral("fullVersion"), fullVersion },
        { QStringLiteral("platform"), QStringLiteral("Linux") },
        { QStringLiteral("platformVersion"), QString() },
        { QStringLiteral("architecture"),
          QSysInfo::buildCpuArchitecture().startsWith(QLatin1String("arm")) ? QStringLiteral("arm") : QStringLiteral("x86") },
        { QStringLiteral("model"), QString() },
        { QStringLiteral("mobile"), false },
        { QStringLiteral("bitness"), QString::number(QSysInfo::WordSize) },
        { QStringLiteral("wow64"), false },
    };
    return { desktop, metadata };
}
