#pragma once

#include "htmldocument.h"

#include <QString>
#include <QVariant>

#include <optional>

// The script that lists a document's elements, and the reading of its answer.
QString snapshotScript();

// Null when the answer is not a snapshot (no document, or the script failed).
// A document the server answered with a status of 400 or more says so in
// its loadFailure.
std::optional<HtmlDocument> parseSnapshot(const QVariant &scriptResult);
