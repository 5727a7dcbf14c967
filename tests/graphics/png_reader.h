// Reading a palette PNG back for the tests: the palette and one byte of
// colour index per pixel.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Loads a palette PNG through libpng into plain vectors, so that a test can compare indices and
// colours directly. The reader fills a result step by step and sets ok only after the last row and
// the end of the file were read. A caller must check ok first, since a file that cannot be opened
// or decoded gives the default, empty result.
struct png_readback {
    bool ok = false;
    int width = 0, height = 0, bit_depth = 0, colour_type = -1;
    std::vector<std::uint32_t> palette;   // 0xRRGGBB
    std::vector<std::uint8_t> pixels;     // indices
};

inline png_readback read_palette_png(const char* path) {
    png_readback r;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a read error by jumping back to this point, so a fresh result is returned and
    // no half-filled one gets out.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return png_readback{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    r.width = static_cast<int>(png_get_image_width(png, info));
    r.height = static_cast<int>(png_get_image_height(png, info));
    r.bit_depth = png_get_bit_depth(png, info);
    r.colour_type = png_get_color_type(png, info);
    png_colorp pal = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &pal, &count))
        for (int i = 0; i < count; ++i)
            r.palette.push_back(static_cast<std::uint32_t>(pal[i].red << 16 | pal[i].green << 8 | pal[i].blue));
    // At 4 bits two pixels share a byte, so a 640-pixel row would take 320 bytes; unpacked it
    // takes 640, the row stride used below. This must be set before the update and the first row.
    png_set_packing(png);   // one byte per index
    png_read_update_info(png, info);
    r.pixels.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
    for (int y = 0; y < r.height; ++y) png_read_row(png, r.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    r.ok = true;
    return r;
}
