#include "picturename.h"

namespace {

// Upper-cases a to z only: other letters must not pass for J, P, E or G.
bool endsWithAsciiUpper(const QString &text, QLatin1StringView suffix)
{
    if (text.size() < suffix.size())
        return false;
    const qsizetype offset = text.size() - suffix.size();
    for (qsizetype i = 0; i < suffix.size(); ++i) {
        char16_t c = text.at(offset + i).unicode();
        if (c >= u'a' && c <= u'z')
            c -= u'a' - u'A';
        if (c != char16_t(suffix.at(i).unicode()))
            return false;
    }
    return true;
}

} // namespace

bool hasJpegSuffix(const QString &address)
{
    return endsWithAsciiUpper(address, QLatin1StringView("JPG"))
            || endsWithAsciiUpper(address, QLatin1StringView("JPEG"));
}

QString pictureFileName(const QString &address)
{
    QString name = address;
    name.remove(u':');
    name.remove(u'/');
    name.remove(u'\\');
    return name;
}
