#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Pages that defer their pictures until they are seen, one for each way of
// doing it that a reveal must serve. Image addresses are paths on the
// server that serves the page.

// A screenful is 800 CSS pixels: every picture below the first is
// thousands of pixels out of view.
extern const QByteArray Spacer;
// A 1 x 1 GIF, the placeholder many loaders put in src.
extern const QByteArray Pixel;
// Sets the real address of the images it sees; the page's own loader.
extern const QByteArray ObserveImages;

// Deferred pictures with their real address in data-src and a placeholder
// in src (a data: pixel, a blank picture, or nothing), far apart.
QByteArray deferredImages();
// A whole page: body, then the script with the helpers the loaders share.
QByteArray withScript(const QByteArray &body, const QByteArray &script);

struct DeferringPage
{
    const char *style;
    QByteArray markup;
    QStringList revealed;   // its image sources once seen whole, in document order
};
QList<DeferringPage> deferringPages();

// Pages that never settle: what they list depends on when they are scanned.
struct RestlessPage
{
    const char *style;
    QByteArray markup;
    QString pattern;   // every image source matches it
    int atLeast;       // image elements
};
QList<RestlessPage> restlessPages();
// A slide that never stops changing, above a deferred picture: its reveal
// lasts until the cap.
QByteArray slideshowPage();
