#pragma once

#include <QString>
#include <QUrl>

// Chromium refuses longer addresses without a word, which would stall a run.
constexpr qsizetype MaxAddressLength = 2 * 1024 * 1024;

// The address as a browser's address bar takes it: "example.com/x" gains a
// scheme, and a blank line is the blank page.
inline QUrl addressToUrl(const QString &address)
{
    if (address.trimmed().isEmpty())
        return QUrl(QStringLiteral("about:blank"));
    return QUrl::fromUserInput(address);
}
