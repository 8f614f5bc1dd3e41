#pragma once

#include <QString>

// Only file-system folders may be chosen.
constexpr unsigned BIF_RETURNONLYFSDIRS = 1;

// The modal folder dialog: the chosen folder with one trailing separator,
// or empty text when the user cancels.
QString BrowseForFolder(const QString &Title, unsigned Flags);

// A folder path with exactly one trailing separator added unless it has one.
QString withTrailingSeparator(const QString &folder);
