#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// One element of a loaded page as the scan sees it.
struct HtmlElement
{
    QString tagName;   // as the document model gives it: "IMG" for an HTML image
    QString src;       // the resolved address, for image elements only
};

// A snapshot of a loaded top-level document: every element in document order.
struct HtmlDocument
{
    QUrl url;
    QList<HtmlElement> all;
};
