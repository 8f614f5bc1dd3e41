#pragma once

#include <csetjmp>
#include <cstdio>   // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

// libjpeg's own error handler ends the process; this one returns to the
// caller's setjmp(jump), quietly. Only trivially destructible objects may
// live between the two: longjmp skips destructors.
struct JpegErrors
{
    jpeg_error_mgr base;   // first, so libjpeg's pointer is also ours
    std::jmp_buf jump;

    // Sets itself up as info's error handler.
    void attachTo(jpeg_decompress_struct &info)
    {
        info.err = jpeg_std_error(&base);
        base.error_exit = raise;
        base.output_message = stayQuiet;
    }

private:
    [[noreturn]] static void raise(j_common_ptr info)
    {
        std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
    }
    static void stayQuiet(j_common_ptr) { }
};
