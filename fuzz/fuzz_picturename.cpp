// The suffix test and the file-name rule against any address.
//
// Properties checked on every input:
// - hasJpegSuffix agrees with a separate plain reading of the rule, so an
//   entry it rejects is one the job must leave as it is;
// - a file name never holds ":", "/" or "\";
// - the file name is the address less exactly those characters, in order;
// - the name fitted to a limit fits it (whenever the limit leaves room for
//   the digest and the ending), is the same each time, holds none of those
//   characters, and is the name itself when that fits.

#include "picturename.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The first byte picks the decoding: UTF-8 reaches the dictionary's tokens
// quickly, raw UTF-16 reaches every code unit (lone surrogates included).
QString addressFrom(const uint8_t *data, size_t size)
{
    if (size == 0)
        return QString();
    const bool utf16 = data[0] & 1;
    ++data;
    --size;
    if (!utf16)
        return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}

char16_t upperAsciiOnly(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool endsWith(const std::u16string &text, const std::u16string &suffix)
{
    if (text.size() < suffix.size())
        return false;
    std::u16string tail = text.substr(text.size() - suffix.size());
    for (char16_t &c : tail)
        c = upperAsciiOnly(c);
    return tail == suffix;
}

bool referenceSuffix(const std::u16string &address)
{
    return endsWith(address, u"JPG") || endsWith(address, u"JPEG");
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString address = addressFrom(data, size);
    const std::u16string units = address.toStdU16String();

    check(hasJpegSuffix(address) == referenceSuffix(units),
          "hasJpegSuffix differs from the rule: last 3 = JPG or last 4 = JPEG, a-z upper-cased");

    const QString name = pictureFileName(address);
    check(!name.contains(u':') && !name.contains(u'/') && !name.contains(u'\\'),
          "a file name holds \":\", \"/\" or \"\\\"");

    std::u16string expected;
    for (char16_t c : units) {
        if (c != u':' && c != u'/' && c != u'\\')
            expected.push_back(c);
    }
    check(name.toStdU16String() == expected, "the file name is not the address less \":\", \"/\" and \"\\\"");

    const qsizetype nameBytes = name.toUtf8().size();
    for (const qsizetype limit : { qsizetype(255), qsizetype(24 + size % 232) }) {
        const QString fitted = fittedFileName(name, limit);
        check(fitted == fittedFileName(name, limit), "the fitted name differs from one call to the next");
        check(!fitted.contains(u':') && !fitted.contains(u'/') && !fitted.contains(u'\\'),
              "a fitted name holds \":\", \"/\" or \"\\\"");
        if (nameBytes <= limit)
            check(fitted == name, "a name that fits was changed");
        else if (limit >= 1 + 1 + 16 + 6)
            check(fitted.toUtf8().size() <= limit, "a fitted name is longer than its limit");
    }
    return 0;
}
