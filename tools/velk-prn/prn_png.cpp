#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "prn_output.h"

namespace {

png_uint_32 per_metre(int dpi) { return static_cast<png_uint_32>(std::lround(dpi / 0.0254)); }

// libpng reports a failure by longjmp to here: nothing with a destructor
// lives in this function.
bool write_image(png_structp png, png_infop info, std::FILE* file, const prn_page& page, png_byte* row,
                 std::size_t row_size) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, per_metre(page.dpi_x), per_metre(page.dpi_y), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The PNG's rows are packed as the page's, with white as 1.
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* bits = page.row(y);
        for (std::size_t b = 0; b < row_size; ++b) row[b] = static_cast<png_byte>(bits ? ~bits[b] : 0xFF);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

// A 1-bit grey PNG, white paper (1) and black dots (0). The pHYs chunk
// carries the dot pitch, which differs across and down on an 8-pin printer.
bool prn_write_png(const prn_page& page, const std::string& path, std::string& problem) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        problem = "libpng: out of memory";
        return false;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(page.width + 7) / 8);
    bool written = write_image(png, info, file, page, row.data(), row.size());
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0 && written) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    if (!written) problem = path + ": libpng could not write the image";
    return written;
}
