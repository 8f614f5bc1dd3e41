/*
 * Asks libjpeg whether bytes start with a readable JPEG header; a fatal parse error jumps back
 * into the helper and becomes false.
 */
#include "jpegheader.h"

#include "jpegerrors.h"

namespace {

// Only trivially destructible objects live in this frame: longjmp skips
// destructors.
bool readHeader(const unsigned char *data, unsigned long size)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    errors.attachTo(info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    // With TRUE, data holding only tables and no image raises an error, so it ends in the setjmp
    // branch above.
    const int result = jpeg_read_header(&info, TRUE);
    jpeg_destroy_decompress(&info);
    return result == JPEG_HEADER_OK;
}

} // namespace

bool readsAsJpegHeader(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return false;
    return readHeader(reinterpret_cast<const unsigned char *>(bytes.constData()),
                      static_cast<unsigned long>(bytes.size()));
}
