#pragma once

#include <QJsonObject>
#include <QString>

// How the desktop Chromium of the shell's version introduces itself:
// sites turn away a browser that calls itself headless. The headless
// shell's own User-Agent and client hints name "HeadlessChrome"; these are
// the ones Debian's desktop Chromium of the same major version sends.
struct BrowserIdentity
{
    QString userAgent;
    // For Emulation.setUserAgentOverride: the Sec-CH-UA headers and
    // navigator.userAgentData.
    QJsonObject metadata;

    // From Browser.getVersion's product ("HeadlessChrome/156.0.8078.159")
    // and userAgent; empty when the product names no version.
    static BrowserIdentity fromVersion(const QString &product, const QString &userAgent);
};
