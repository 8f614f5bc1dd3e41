#include "jpegthumbnail.h"

#include "jpegerrors.h"

#include <QFile>

#include <cmath>

namespace {

// What one thumbnail may cost. A file can declare far more than it holds
// (a few hundred bytes that claim 65000 x 65000 pixels), and a valid
// progressive file can hold hundreds of scans, each a pass over the whole
// picture: seconds, and hundreds of megabytes, for a small file. Past a
// budget the entry keeps its text alone.
//
// Pixels as declared: the 200 MP of a phone's largest photos (16320 x
// 12240) fit; decoded at an eighth, that is 9 MB of thumbnail source and
// under a second.
constexpr quint64 MostPixels = 16384ull * 12288;
// Scans: libjpeg's own script writes 10 for a colour picture (18 for CMYK),
// and encoders that tune their scripts write a few more; 32 leaves room for
// them while bounding the passes over a large picture.
constexpr int MostScans = 32;
// Memory libjpeg may take, nearly all of it a progressive file's
// coefficients: 3 bytes a pixel for a camera's 4:2:0 colour, so 72 MB for
// 24 MP; this takes up to 85 MP so, or 42 MP with full-size colour, and is
// what Qt's own image reader allows by default. Without a backing store
// libjpeg-turbo then fails instead of allocating more.
constexpr long MostMemory = 256L << 20;

// libjpeg's progress monitor, called as each row of a scan comes in.
void watchScans(j_common_ptr common)
{
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > MostScans)
        common->err->error_exit(common);   // back to decode()'s setjmp, quietly
}

// The eighths libjpeg-turbo scales by: the fewest that still give as many
// pixels as the picture fitted into the box keeps.
unsigned int eighthsFor(unsigned int width, unsigned int height, const QSize &box)
{
    const double fit = qMin(1.0, qMin(double(box.width()) / width, double(box.height()) / height));
    return qBound(1u, unsigned(std::ceil(fit * 8)), 8u);
}

// Adobe's CMYK JPEGs store the inks inverted.
void cmykToRgb(const JSAMPLE *cmyk, uchar *rgb, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const int k = cmyk[3];
        rgb[0] = uchar(cmyk[0] * k / 255);
        rgb[1] = uchar(cmyk[1] * k / 255);
        rgb[2] = uchar(cmyk[2] * k / 255);
    }
}

// Only trivially destructible objects live in this frame: longjmp skips
// destructors. Nor may a local that the handler reads change after
// setjmp: it may read as it was before. So the CMYK row is libjpeg's own,
// freed with the decompressor. The image is the caller's.
bool decode(std::FILE *file, const QSize &box, QImage *image)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    errors.attachTo(info);
    jpeg_progress_mgr progress {};
    progress.progress_monitor = watchScans;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = MostMemory;
    info.progress = &progress;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (quint64(info.image_width) * info.image_height > MostPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = eighthsFor(info.image_width, info.image_height, box);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    *image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    if (image->isNull()) {   // no memory for it
        jpeg_destroy_decompress(&info);
        return false;
    }
    JSAMPROW row = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                    info.output_width * JDIMENSION(info.output_components), 1)[0]
                        : nullptr;
    while (info.output_scanline < info.output_height) {
        uchar *line = image->scanLine(int(info.output_scanline));
        JSAMPROW rows[1] = { cmyk ? row : line };
        jpeg_read_scanlines(&info, rows, 1);
        if (cmyk)
            cmykToRgb(row, line, info.output_width);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage jpegThumbnail(const QString &path, const QSize &box)
{
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return QImage();
    QImage image;
    const bool decoded = decode(file, box, &image);
    std::fclose(file);
    if (!decoded || image.isNull())
        return QImage();
    if (image.width() <= box.width() && image.height() <= box.height())
        return image;
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
