#pragma once

#include "htmldocument.h"

#include <QStringList>
#include <QUrl>

// A scan's image sources with the test server's address taken off, so that
// tests compare them as the paths their pages name (placeholders and all).
inline QStringList imagePaths(const HtmlDocument &document, const QUrl &server)
{
    const QString base = server.toString();
    QStringList paths;
    for (const QString &src : document.images)
        paths.append(src.startsWith(base) ? src.mid(base.size()) : src);
    return paths;
}
