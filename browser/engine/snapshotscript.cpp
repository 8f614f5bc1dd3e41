#include "snapshotscript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

QString snapshotScript()
{
    // One JSON text of the image elements' addresses only: a large page
    // crosses the process boundary as one short string, instead of one
    // variant, or one name, per element.
    return QStringLiteral(R"JS(
(function () {
    // A document stopped before its first element lists nothing.
    if (!document.documentElement)
        return '[]';
    // Every element in document order (what document.all holds; that one
    // is falsy by design, so it cannot be tested like other objects).
    var all = document.getElementsByTagName('*');
    var out = [];
    for (var i = 0; i < all.length; ++i) {
        var e = all[i];
        if (e.tagName === 'IMG')
            out.push(e instanceof HTMLImageElement ? e.src : '');
    }
    return JSON.stringify(out);
})()
)JS");
}

std::optional<HtmlDocument> parseSnapshot(const QVariant &scriptResult)
{
    if (scriptResult.typeId() != QMetaType::QString)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(scriptResult.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !json.isArray())
        return std::nullopt;

    const QJsonArray images = json.array();
    HtmlDocument document;
    document.images.reserve(images.size());
    for (const QJsonValue &value : images)
        document.images.append(value.toString());
    return document;
}
