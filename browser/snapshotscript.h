#pragma once

#include "htmldocument.h"

#include <QString>
#include <QVariant>

#include <optional>

// A snapshot crosses from the page in pieces: no answer of the browser
// holds more than about SnapshotPieceChars of addresses (one address alone
// may be longer), and a page lists at most SnapshotListChars of them, in
// document order; the rest are named as not listed. So a page of any size
// is scanned within bounded memory, here and in the page.
constexpr qsizetype SnapshotPieceChars = 1 << 20;
constexpr qsizetype SnapshotListChars = 32 << 20;

// The script that takes a document's snapshot and answers its first piece;
// snapshotPieceScript() answers each next one, while one more is due.
QString snapshotScript();
QString snapshotPieceScript();

// A script's answer read as a piece of a snapshot: its text, and whether
// another piece follows. Null when the answer is not a piece.
struct SnapshotPiece
{
    QString text;
    bool more = false;
};
std::optional<SnapshotPiece> readSnapshotPiece(const QVariant &scriptResult);

// The snapshot in its pieces' texts (a QStringList, or a QString for a
// snapshot in one piece). Null when the answer is not a snapshot (no
// document, or the script failed). A document the server answered with a
// status of 400 or more says so in its loadFailure, as does one whose
// addresses were not all listed.
std::optional<HtmlDocument> parseSnapshot(const QVariant &pieces);
