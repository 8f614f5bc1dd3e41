// The tooltip's thumbnail decoder against any file.
//
// Properties:
// - no sanitizer report: a leak or a bad access of ours, or memory libjpeg
//   takes and does not give back (its allocations go through the
//   sanitizer's allocator too);
// - within a time and a memory bound: scripts/fuzz.sh runs this with
//   libFuzzer's -timeout and -rss_limit_mb, which a slow or greedy input
//   breaks;
// - the thumbnail is null, or is as the window shows it: within the box,
//   never larger than the picture its header declares, the picture's own
//   size when that fits the box and as large as fits otherwise (one side the
//   box's), and of the picture's proportions within rounding;
// - a thumbnail is made only of what reads as a JPEG header;
// - every real JPEG of the seed set (fuzz/corpus/jpeg) gives one, checked
//   once at start-up.
//
// The decoder reads a file, so each input is written to one first: a file
// in the system's shared memory where there is one, removed as soon as it
// is open, so that not even a crash leaves it behind, and read again
// through /proc/self/fd.

#include "jpegerrors.h"
#include "jpegthumbnail.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <stdlib.h>   // mkstemp
#include <unistd.h>

namespace {

// What the tooltip asks for.
const QSize box(160, 160);

int inputFile = -1;
QString inputPath;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The size the header declares; empty when there is no JPEG header.
QSize declaredSize(const uint8_t *data, size_t size)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    errors.attachTo(info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return QSize();
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    const QSize declared(int(info.image_width), int(info.image_height));
    jpeg_destroy_decompress(&info);
    return declared;
}

void openInputFile()
{
    const QByteArray shared = "/dev/shm";
    QByteArray name = (::access(shared.constData(), W_OK) == 0 ? shared : QFile::encodeName(QDir::tempPath()))
            + "/fuzz_jpegthumbnail-XXXXXX";
    inputFile = ::mkstemp(name.data());
    check(inputFile >= 0, "cannot make the input file");
    ::unlink(name.constData());
    inputPath = QStringLiteral("/proc/self/fd/%1").arg(inputFile);
}

void writeInput(const uint8_t *data, size_t size)
{
    check(::ftruncate(inputFile, 0) == 0, "cannot write the input file");
    check(::pwrite(inputFile, data, size, 0) == ssize_t(size), "cannot write the input file");
}

// True when a thumbnail was made.
bool checkThumbnail(const uint8_t *data, size_t size)
{
    writeInput(data, size);
    const QImage thumbnail = jpegThumbnail(inputPath, box);
    if (thumbnail.isNull())
        return false;
    const QSize declared = declaredSize(data, size);
    check(!declared.isEmpty(), "a thumbnail of what has no JPEG header");
    const qint64 w = thumbnail.width(), h = thumbnail.height();
    const qint64 width = declared.width(), height = declared.height();
    check(w >= 1 && h >= 1 && w <= box.width() && h <= box.height(), "the thumbnail is not within the box");
    check(w <= width && h <= height, "the thumbnail is larger than the picture");
    if (width <= box.width() && height <= box.height())
        check(w == width && h == height, "a picture that fits the box is not shown at its own size");
    else
        check(w == box.width() || h == box.height(), "a picture larger than the box does not fill it");
    // Decoding at eighths rounds each side up by less than a pixel, and
    // scaling into the box rounds one side down: the side that does not
    // fill the box is within 2 pixels of the picture's proportion.
    check(qAbs(w * height - h * width) < 2 * qMax(width, height), "the thumbnail does not keep the proportions");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    openInputFile();

    const QDir seeds(QStringLiteral(TESSAVO_JPEG_SEEDS));
    const QStringList names = seeds.entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name);
    check(!names.isEmpty(), "no seed JPEG found in " TESSAVO_JPEG_SEEDS);
    for (const QString &name : names) {
        QFile file(seeds.filePath(name));
        check(file.open(QIODevice::ReadOnly), "a seed JPEG cannot be read");
        const QByteArray seed = file.readAll();
        if (!checkThumbnail(reinterpret_cast<const uint8_t *>(seed.constData()), size_t(seed.size()))) {
            std::fprintf(stderr, "real JPEG gives no thumbnail: %s\n", qPrintable(name));
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkThumbnail(data, size);
    return 0;
}
