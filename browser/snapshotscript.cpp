#include "snapshotscript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

QString snapshotScript()
{
    // One JSON text: a large page crosses the process boundary as one string
    // instead of one variant per element. An element is its tag name, or
    // [tag name, resolved src] for an image.
    return QStringLiteral(R"JS(
(function () {
    if (!document.documentElement)
        return null;
    // Every element in document order (what document.all holds; that one
    // is falsy by design, so it cannot be tested like other objects).
    var all = document.getElementsByTagName('*');
    var out = new Array(all.length);
    for (var i = 0; i < all.length; ++i) {
        var e = all[i];
        out[i] = (e instanceof HTMLImageElement) ? [e.tagName, e.src] : e.tagName;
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

    const QJsonArray elements = json.array();
    HtmlDocument document;
    document.all.reserve(elements.size());
    for (const QJsonValue &value : elements) {
        if (value.isArray()) {
            const QJsonArray image = value.toArray();
            document.all.append({image.at(0).toString(), image.at(1).toString()});
        } else {
            document.all.append({value.toString(), QString()});
        }
    }
    return document;
}
