#pragma once

#include "htmldocument.h"

#include <QString>
#include <QVariant>

#include <optional>

// The script that lists a document's elements, and the reading of its answer.
QString snapshotScript();

// Null when the answer is not a snapshot (no document, or the script failed).
std::optional<HtmlDocument> parseSnapshot(const QVariant &scriptResult);
