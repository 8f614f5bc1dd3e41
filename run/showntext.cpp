#include "showntext.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>

namespace {

// Every one of them is in the Basic Multilingual Plane: one QChar each.
bool movesText(char16_t c)
{
    switch (c) {
    case 0x061C:   // Arabic letter mark
    case 0x200E:   // left-to-right and right-to-left marks
    case 0x200F:
    case 0x2028:   // line and paragraph separators
    case 0x2029:
        return true;
    default:
        break;
    }
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)   // C0, DEL and C1 controls
            || (c >= 0x202A && c <= 0x202E)        // embeddings and overrides
            || (c >= 0x2066 && c <= 0x2069);       // isolates
}

QString escaped(QStringView text)
{
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return movesText(c.unicode()); }))
        return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (movesText(c.unicode()))
            out += QString::fromLatin1(QString(c).toUtf8().toPercentEncoding());
        else
            out += c;
    }
    return out;
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool escapeAt(const QString &line, qsizetype at)
{
    return at >= 0 && at + 2 < line.size() && line.at(at) == u'%' && isHex(line.at(at + 1)) && isHex(line.at(at + 2));
}

// An escape of a byte that goes on a character of UTF-8 (10xxxxxx).
bool continuationAt(const QString &line, qsizetype at)
{
    return escapeAt(line, at) && QStringView(u"89ABab").contains(line.at(at + 1));
}

// Where the escape starts that a cut before position would split, or -1.
qsizetype escapeAround(const QString &line, qsizetype position)
{
    for (qsizetype start = position - 2; start < position; ++start) {
        if (escapeAt(line, start))
            return start;
    }
    return -1;
}

bool splitsPair(const QString &line, qsizetype position)
{
    return position > 0 && position < line.size() && line.at(position - 1).isHighSurrogate()
            && line.at(position).isLowSurrogate();
}

// A character of UTF-8 takes at most four bytes: three escapes go on from its first.
constexpr int MostContinuations = 3;

// The start kept ends before position, or before the character or escape
// that position would cut.
qsizetype startEnd(const QString &line, qsizetype position)
{
    if (const qsizetype escape = escapeAround(line, position); escape >= 0)
        position = escape;
    else if (splitsPair(line, position))
        return position - 1;
    for (int i = 0; i < MostContinuations && continuationAt(line, position) && escapeAt(line, position - 3); ++i)
        position -= 3;
    return position;
}

// The end kept begins at position, or after the character or escape that
// position would cut.
qsizetype endStart(const QString &line, qsizetype position)
{
    if (const qsizetype escape = escapeAround(line, position); escape >= 0)
        position = escape + 3;
    else if (splitsPair(line, position))
        return position + 1;
    for (int i = 0; i < MostContinuations && continuationAt(line, position); ++i)
        position += 3;
    return position;
}

QString shortened(const QString &line)
{
    using namespace ShownText;
    if (line.size() <= MostCharacters)
        return line;
    return line.first(startEnd(line, KeptStart)) + u'\u2026' + line.sliced(endStart(line, line.size() - KeptEnd));
}

} // namespace

QString shownAddress(QStringView address)
{
    return shortened(escaped(address));
}

QString shownText(QStringView text)
{
    QStringList lines;
    for (const QStringView line : text.tokenize(u'\n'))
        lines.append(shownAddress(line));
    return lines.join(u'\n');
}
