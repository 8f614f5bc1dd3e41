/*
 * Makes JPEG test pictures as bytes in memory. Two functions paint a QImage and share one encoding
 * helper built on Qt's JPG writer, while the progressive one drives libjpeg directly because it
 * has to choose the scan script. The last two take a finished JPEG, step through its marker
 * segments and return a changed copy, or an empty array when the expected marker is not found.
 */
#include "jpegfixture.h"

#include <QBuffer>
#include <QImage>

#include <cstdio>   // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

QByteArray encoded(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

} // namespace

// Channels wrap at 256, so the gradient repeats every 16 pixels; seed 1 shifts red by 1 and sets
// blue to 37, and seeds 256 apart give the same picture.
QByteArray makeJpeg(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 16 + seed) & 0xff, (y * 16) & 0xff, (seed * 37) & 0xff));
    }
    return encoded(image, 80);
}

QByteArray makeNoiseJpeg(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    // A fixed start makes the noise the same on every call.
    quint32 seed = 7;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat quickly, so they are shifted out.
            image.setPixel(x, y, seed >> 8);
        }
    }
    return encoded(image, 95);
}

QByteArray makeProgressiveJpeg(const QImage &image, int scans)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Set before jpeg_create_compress, which may already report errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Reads in_color_space to choose the defaults, so it comes after the input fields and before
    // any override.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    std::vector<jpeg_scan_info> script;
    if (scans <= 0) {
        jpeg_simple_progression(&info);
    } else {
        script.push_back({ 3, { 0, 1, 2, 0 }, 0, 0, 0, 0 });
        // A progressive AC scan may hold only one component. With scans = 5 the script is DC, then
        // coefficient 1 of components 0, 1 and 2, then coefficient 2 of component 0.
        for (int k = 1; k <= 63 && int(script.size()) < scans; ++k) {
            for (int c = 0; c < 3 && int(script.size()) < scans; ++c)
                script.push_back({ 1, { c, 0, 0, 0 }, k, k, 0, 0 });
        }
        // libjpeg keeps this pointer, so the script must be complete here and outlive the
        // compression.
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = { const_cast<JSAMPLE *>(rgb.constScanLine(int(info.next_scanline))) };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // out and size are final only after jpeg_finish_compress; the bytes are copied because the
    // malloc'ed buffer stays the caller's to free.
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

QByteArray withDeclaredSize(QByteArray jpeg, int width, int height)
{
    // Marker by marker up to the frame header: its length, precision, then
    // height and width, big-endian.
    qsizetype at = 2;
    while (at + 9 < jpeg.size() && uchar(jpeg.at(at)) == 0xff) {
        const uchar marker = uchar(jpeg.at(at + 1));
        if (marker >= 0xc0 && marker <= 0xc2) {
            jpeg[at + 5] = char(height >> 8);
            jpeg[at + 6] = char(height & 0xff);
            jpeg[at + 7] = char(width >> 8);
            jpeg[at + 8] = char(width & 0xff);
            return jpeg;
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // leads to 20.
        at += 2 + (uchar(jpeg.at(at + 2)) << 8 | uchar(jpeg.at(at + 3)));
    }
    return QByteArray();
}

QByteArray withSecondScan(QByteArray jpeg)
{
    // The end marker must be the last two bytes, since the copy goes right before it.
    if (!jpeg.endsWith("\xff\xd9"))
        return QByteArray();
    qsizetype at = 2;
    while (at + 4 < jpeg.size() && uchar(jpeg.at(at)) == 0xff) {
        const qsizetype length = 2 + (uchar(jpeg.at(at + 2)) << 8 | uchar(jpeg.at(at + 3)));
        if (uchar(jpeg.at(at + 1)) == 0xda)
            return jpeg.insert(jpeg.size() - 2, jpeg.mid(at, length));
        at += length;
    }
    return QByteArray();
}
