#include "picturename.h"

#include <QCryptographicHash>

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

bool isAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What a shortened name keeps of the end: a "." and up to 5 letters or
// digits after it, else the jpg/jpeg letters, else nothing.
qsizetype endingLength(const QByteArray &name)
{
    qsizetype letters = 0;
    while (letters < name.size() && isAsciiAlphanumeric(name.at(name.size() - 1 - letters)))
        ++letters;
    if (letters >= 1 && letters <= 5 && letters < name.size() && name.at(name.size() - 1 - letters) == '.')
        return letters + 1;
    const QString text = QString::fromLatin1(name.right(4));
    if (endsWithAsciiUpper(text, QLatin1StringView("JPEG")))
        return 4;
    return endsWithAsciiUpper(text, QLatin1StringView("JPG")) ? 3 : 0;
}

bool isUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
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

QString fittedFileName(const QString &name, qsizetype maxBytes)
{
    const QByteArray encoded = name.toUtf8();
    if (encoded.size() <= maxBytes)
        return name;

    const QByteArray digest = QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex().left(16);
    const QByteArray ending = encoded.right(endingLength(encoded));
    qsizetype head = maxBytes - 1 - digest.size() - ending.size();
    if (head < 1)
        return name;
    // Back to the start of a character; the ending is ASCII, so it never splits one.
    while (head > 0 && isUtf8Continuation(encoded.at(head)))
        --head;
    return QString::fromUtf8(encoded.left(head) + '~' + digest + ending);
}
