// Writes the small real JPEG files the header check's fuzz target starts
// from, one per way of encoding that the check must accept. Their bytes are
// kept in fuzz/corpus/jpeg/; run this again only to change the set:
//   makejpegseeds fuzz/corpus/jpeg

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct Seed
{
    const char *name;
    int width;
    int height;
    J_COLOR_SPACE space;
    int components;
    void (*tune)(jpeg_compress_struct &);
    const char *comment;   // non-null: written as a COM marker
    bool exif;             // an APP1 "Exif" marker before the frame
};

void baseline(jpeg_compress_struct &) {}
void progressive(jpeg_compress_struct &c) { jpeg_simple_progression(&c); }
void optimized(jpeg_compress_struct &c) { c.optimize_coding = TRUE; }
void restarts(jpeg_compress_struct &c) { c.restart_interval = 1; }
void arithmetic(jpeg_compress_struct &c) { c.arith_code = TRUE; }
void fullChroma(jpeg_compress_struct &c)
{
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
}

bool write(const std::string &path, const Seed &seed)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = JDIMENSION(seed.width);
    c.image_height = JDIMENSION(seed.height);
    c.input_components = seed.components;
    c.in_color_space = seed.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    seed.tune(c);
    jpeg_start_compress(&c, TRUE);
    if (seed.exif) {
        static const unsigned char exif[] = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0 };
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    if (seed.comment) {
        const std::string text = seed.comment;
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET *>(text.data()),
                          unsigned(text.size()));
    }
    std::vector<JSAMPLE> row(size_t(seed.width) * size_t(seed.components));
    while (c.next_scanline < c.image_height) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = JSAMPLE((i * 37 + c.next_scanline * 11) & 0xff);
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const Seed seeds[] = {
        { "gray-1x1.jpg", 1, 1, JCS_GRAYSCALE, 1, baseline, nullptr, false },
        { "color-420.jpg", 16, 16, JCS_RGB, 3, baseline, nullptr, false },
        { "color-444-optimized.jpg", 8, 8, JCS_RGB, 3, [](jpeg_compress_struct &c) { fullChroma(c); optimized(c); }, nullptr, false },
        { "progressive.jpg", 16, 16, JCS_RGB, 3, progressive, nullptr, false },
        { "restarts-exif-comment.jpg", 24, 8, JCS_RGB, 3, restarts, "made for the fuzz corpus", true },
        { "cmyk.jpg", 8, 8, JCS_CMYK, 4, baseline, nullptr, false },
        { "arithmetic.jpg", 8, 8, JCS_RGB, 3, arithmetic, nullptr, false },
    };
    for (const Seed &seed : seeds) {
        if (!write(std::string(argv[1]) + "/" + seed.name, seed)) {
            std::fprintf(stderr, "cannot write %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
