#pragma once

#include <QStringList>
#include <QUrl>

// A snapshot of a loaded top-level document, as the scan needs it: the
// resolved src of every image element (tag name exactly "IMG": an XHTML or
// SVG image reports another name and is not one), in document order,
// duplicates and empty ones kept.
struct HtmlDocument
{
    QUrl url;
    QStringList images;
    // Why the page failed to load, in plain words (the server's status, a
    // host not found, a certificate), or that its turn ran out; empty when
    // it loaded. A failed page is still scanned: an error page has no images.
    QString loadFailure;
};
