#pragma once

#include "htmldocument.h"

#include <QStringList>

// The src of every image element, in document order, duplicates kept.
QStringList imageAddresses(const HtmlDocument &document);
