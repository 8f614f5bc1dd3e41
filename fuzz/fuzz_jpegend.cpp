// Whether a picture's data reaches its end marker, against any bytes.
//
// Properties:
// - the answer does not depend on the pieces the bytes come in: whole, and
//   split where the input's first byte says, and a byte at a time, alike;
// - once the end is reached, more bytes change nothing;
// - every real JPEG of the seed set (fuzz/corpus/jpeg) reaches its end,
//   whole and a byte at a time, checked once at start-up.

#include "jpegend.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool reachesEnd(QByteArrayView bytes, qsizetype piece)
{
    JpegEnd end;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        end.feed(bytes.sliced(at, qMin(piece, bytes.size() - at)));
    return end.reached();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QDir corpus(QStringLiteral(TESSAVO_JPEG_SEEDS));
    int seen = 0;
    for (const QString &name : corpus.entryList({ QStringLiteral("*.jpg") }, QDir::Files)) {
        QFile file(corpus.filePath(name));
        check(file.open(QIODevice::ReadOnly), "a seed can be read");
        const QByteArray seed = file.readAll();
        check(reachesEnd(seed, seed.size()) && reachesEnd(seed, 1), "a real JPEG reaches its end");
        ++seen;
    }
    check(seen > 0, "the seeds are there");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool whole = reachesEnd(bytes, qMax<qsizetype>(1, bytes.size()));
    const qsizetype piece = size > 0 ? 1 + data[0] % 64 : 1;
    check(reachesEnd(bytes, piece) == whole, "split where the first byte says, the same answer");
    check(reachesEnd(bytes, 1) == whole, "a byte at a time, the same answer");
    if (whole) {
        JpegEnd end;
        end.feed(bytes);
        end.feed(bytes);
        check(end.reached(), "more bytes after the end change nothing");
    }
    return 0;
}
