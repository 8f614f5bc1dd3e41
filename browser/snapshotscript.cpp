#include "snapshotscript.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

QString snapshotScript()
{
    // One JSON text of the document's address, the status it was answered
    // with and its image elements' addresses: a large page crosses the
    // process boundary as one string, instead of one value per element.
    return QStringLiteral(R"JS(
(function () {
    var entry = performance.getEntriesByType('navigation')[0];
    var out = [];
    // A document stopped before its first element lists nothing.
    if (document.documentElement) {
        // Every element in document order (what document.all holds; that
        // one is falsy by design, so it cannot be tested like other objects).
        var all = document.getElementsByTagName('*');
        for (var i = 0; i < all.length; ++i) {
            var e = all[i];
            if (e.tagName === 'IMG')
                out.push(e instanceof HTMLImageElement ? e.src : '');
        }
    }
    return JSON.stringify({ url: location.href, status: entry ? entry.responseStatus : 0, images: out });
})()
)JS");
}

std::optional<HtmlDocument> parseSnapshot(const QVariant &scriptResult)
{
    if (scriptResult.typeId() != QMetaType::QString)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(scriptResult.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;

    const QJsonObject snapshot = json.object();
    const QJsonArray images = snapshot.value(QLatin1String("images")).toArray();
    HtmlDocument document;
    document.url = QUrl(snapshot.value(QLatin1String("url")).toString());
    document.images.reserve(images.size());
    for (const QJsonValue &value : images)
        document.images.append(value.toString());
    const int status = snapshot.value(QLatin1String("status")).toInt();
    if (status >= 400)
        document.loadFailure = QCoreApplication::translate("PageScanner", "the server answered with status %1").arg(status);
    return document;
}
