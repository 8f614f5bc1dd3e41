/*
 * Builds the scripts that list a page's image addresses and reads their answers back into an
 * HtmlDocument. The first script walks the document once, parks the list in a global and answers
 * an object with the first addresses; the follow-up script draws bare arrays from that same list.
 * readSnapshotPiece() checks one answer, and parseSnapshot() joins the texts, which must be in the
 * order they came, as only the first carries the address, status and unlisted count.
 */
#include "snapshotscript.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

// Once one address does not fit, later ones are only counted, even short ones, so the list stays
// an unbroken run from the top of the document. An IMG without an address still takes an entry.
// Pieces split between addresses: after one of 600000 characters, one of 500000 would make
// 1100006, past 1048576, and opens the next piece. The last piece clears the global, which lets
// the list go.
QString snapshotScript()
{
    // The addresses cross the process boundary as JSON texts, a piece at a
    // time, instead of one value per element. The list waits for its next
    // piece in the scan's own world, where page scripts cannot reach it.
    // An address counts with the three characters that quote and part it.
    return QStringLiteral(R"JS(
(function () {
    var entry = performance.getEntriesByType('navigation')[0];
    var images = [];
    var listed = 0, unlisted = 0;
    // A document stopped before its first element lists nothing.
    if (document.documentElement) {
        // Every element in document order (what document.all holds; that
        // one is falsy by design, so it cannot be tested like other objects).
        var all = document.getElementsByTagName('*');
        for (var i = 0; i < all.length; ++i) {
            var e = all[i];
            if (e.tagName !== 'IMG')
                continue;
            if (unlisted) {
                ++unlisted;
                continue;
            }
            var src = e instanceof HTMLImageElement ? e.src : '';
            if (listed + src.length + 3 > %2) {
                ++unlisted;
                continue;
            }
            listed += src.length + 3;
            images.push(src);
        }
    }
    var snapshot = {
        images: images,
        next: 0,
        piece: function () {
            var begin = this.next, size = 0;
            // At least one address, however long.
            while (this.next < this.images.length
                   && (this.next === begin || size + this.images[this.next].length + 3 <= %1))
                size += this.images[this.next++].length + 3;
            var more = this.next < this.images.length;
            globalThis.tessavoSnapshot = more ? this : null;
            return [this.images.slice(begin, this.next), more];
        }
    };
    var first = snapshot.piece();
    return [JSON.stringify({ url: location.href, status: entry ? entry.responseStatus : 0,
                             unlisted: unlisted, images: first[0] }), first[1]];
})()
)JS").arg(SnapshotPieceChars).arg(SnapshotListChars);
}

// Each run moves the list's position on, so a piece is answered once and cannot be asked for
// again.
QString snapshotPieceScript()
{
    // Null once the document that held the list is gone.
    return QStringLiteral(R"JS(
(function () {
    var snapshot = globalThis.tessavoSnapshot;
    if (!snapshot)
        return null;
    var piece = snapshot.piece();
    return [JSON.stringify(piece[0]), piece[1]];
})()
)JS");
}

std::optional<SnapshotPiece> readSnapshotPiece(const QVariant &scriptResult)
{
    const QVariantList answer = scriptResult.toList();
    // The types are compared exactly because QVariant would convert others without complaint; the
    // null answered when no list is left ends here too.
    if (scriptResult.typeId() != QMetaType::QVariantList || answer.size() != 2
        || answer.at(0).typeId() != QMetaType::QString || answer.at(1).typeId() != QMetaType::Bool)
        return std::nullopt;
    return SnapshotPiece{ answer.at(0).toString(), answer.at(1).toBool() };
}

std::optional<HtmlDocument> parseSnapshot(const QVariant &pieces)
{
    QStringList texts;
    if (pieces.typeId() == QMetaType::QString)
        texts.append(pieces.toString());
    else if (pieces.typeId() == QMetaType::QStringList)
        texts = pieces.toStringList();
    if (texts.isEmpty())
        return std::nullopt;

    QJsonParseError error;
    const QJsonDocument first = QJsonDocument::fromJson(texts.constFirst().toUtf8(), &error);
    // The first text must be an object and each later one an array, so a list that starts with a
    // later piece is refused.
    if (error.error != QJsonParseError::NoError || !first.isObject())
        return std::nullopt;
    const QJsonObject snapshot = first.object();
    HtmlDocument document;
    document.url = QUrl(snapshot.value(QLatin1String("url")).toString());
    const auto append = [&document](const QJsonArray &images) {
        for (const QJsonValue &value : images)
            document.images.append(value.toString());
    };
    append(snapshot.value(QLatin1String("images")).toArray());
    // One unreadable piece discards the whole document rather than passing on a list with a gap.
    for (qsizetype i = 1; i < texts.size(); ++i) {
        const QJsonDocument piece = QJsonDocument::fromJson(texts.at(i).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !piece.isArray())
            return std::nullopt;
        append(piece.array());
    }

    const int status = snapshot.value(QLatin1String("status")).toInt();
    const int unlisted = snapshot.value(QLatin1String("unlisted")).toInt();
    // A status of 400 or more hides the unlisted count, and the images read stay in the document
    // either way. A missing number reads as 0 and sets no failure.
    if (status >= 400)
        document.loadFailure = QCoreApplication::translate("PageScanner", "the server answered with status %1").arg(status);
    else if (unlisted > 0)
        document.loadFailure = QCoreApplication::translate("PageScanner", "its image addresses passed %1 MB: the last %2 were not listed")
                                       .arg(SnapshotListChars >> 20)
                                       .arg(unlisted);
    return document;
}
