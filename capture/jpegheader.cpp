#include "jpegheader.h"

#include <csetjmp>
#include <cstdio>   // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace {

struct ErrorManager
{
    jpeg_error_mgr base;   // first, so libjpeg's pointer is also ours
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process; ours returns to the caller.
[[noreturn]] void raise(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void stayQuiet(j_common_ptr)
{
}

// Only trivially destructible objects live in this frame: longjmp skips
// destructors.
bool readHeader(const unsigned char *data, unsigned long size)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = raise;
    errors.base.output_message = stayQuiet;

    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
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
