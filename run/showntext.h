#pragma once

#include <QString>
#include <QStringView>

// How the window shows a text that came from a page or a server: an
// address, a reason that quotes one, a file name made from one. A page
// chooses those characters, so none of them may lay out the window's text
// for it, and none may cost the window more than a bounded layout.
namespace ShownText {
// The most characters of one line the window lays out; a file name (at
// most 255 bytes) always fits.
constexpr qsizetype MostCharacters = 256;
// What a shortened line keeps of its start (the scheme and the host) and
// of its end (the file name), with an ellipsis between them.
constexpr qsizetype KeptStart = 160;
constexpr qsizetype KeptEnd = MostCharacters - KeptStart - 1;
} // namespace ShownText

// An address, or any other one-line text from a page or a server, as the
// window shows it. Each character that would move or break the text around
// it is shown as the percent escapes of its UTF-8 bytes: the controls (the
// line feed and tab too), the line and paragraph separators, and the marks
// and overrides of text direction ("%E2%80%AE" for U+202E). A line longer
// than MostCharacters is then shortened to its first KeptStart and last
// KeptEnd characters with "…" between them, never cutting a character or
// an escape in two. What is copied (Copy Address, Copy List) stays whole.
QString shownAddress(QStringView address);

// A text the program wrote in lines with such parts in it (a tooltip, a
// message): its line breaks kept, each line as shownAddress() shows one.
QString shownText(QStringView text);
