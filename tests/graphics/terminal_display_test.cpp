// The terminal displays' pictures: the sixel stream decoded back to pixels,
// and the character rendition's cells and colours.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graphics_fixture.h"
#include "host/display_sixel.h"
#include "host/display_text.h"

namespace {

struct decoded_sixel {
    int width = 0, height = 0;
    std::map<int, std::uint32_t> registers;   // colour register -> 0xRRGGBB
    std::vector<int> pixels;                  // register per pixel, -1 never painted
    bool terminated = false;
};

// A small decoder of the sixel format (DCS ... q, raster attributes,
// colour definitions, repeats, graphics CR and NL, ST).
decoded_sixel decode_sixel(const std::string& s) {
    decoded_sixel d;
    std::size_t i = s.find("\x1bP");
    if (i == std::string::npos) return d;
    i = s.find('q', i);
    if (i == std::string::npos) return d;
    ++i;
    auto number = [&](int fallback) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return fallback;
        int v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
        return v;
    };
    int x = 0, band = 0, colour = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            ++i;
            number(0), ++i, number(0), ++i;
            d.width = number(0), ++i;
            d.height = number(0);
            d.pixels.assign(static_cast<std::size_t>(d.width * d.height), -1);
        } else if (c == '#') {
            ++i;
            colour = number(0);
            if (i < s.size() && s[i] == ';') {
                ++i;
                number(0), ++i;   // 2: RGB
                int r = number(0);
                ++i;
                int g = number(0);
                ++i;
                int b = number(0);
                d.registers[colour] = static_cast<std::uint32_t>((r * 255 + 50) / 100 << 16 | (g * 255 + 50) / 100 << 8 | (b * 255 + 50) / 100);
            }
        } else if (c == '!' || (c >= 63 && c <= 126)) {
            int repeat = 1;
            if (c == '!') {
                ++i;
                repeat = number(1);
                c = s[i];
            }
            ++i;
            const int bits = c - 63;
            for (int n = 0; n < repeat; ++n, ++x)
                for (int k = 0; k < 6; ++k)
                    if ((bits >> k) & 1 && x < d.width && band * 6 + k < d.height)
                        d.pixels[static_cast<std::size_t>((band * 6 + k) * d.width + x)] = colour;
        } else if (c == '$') {
            x = 0, ++i;
        } else if (c == '-') {
            x = 0, ++band, ++i;
        } else if (c == '\x1b') {
            d.terminated = i + 1 < s.size() && s[i + 1] == '\\';
            break;
        } else {
            ++i;
        }
    }
    return d;
}

void chart_like_drawing() {
    setcolor(getmaxcolor());
    rectangle(0, 0, getmaxx(), getmaxy());
    setcolor(9);
    setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
    line(30, 60, 600, 60);
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    setcolor(14);
    line(30, 61, 30, getmaxy() - 30);
    setcolor(12);
    outtextxy(40, getmaxy() / 2, "File: velk.log  (1 of 3)");
    setcolor(getmaxcolor());
    line(0, 0, getmaxx(), getmaxy());
}

TEST(SixelDisplay, DecodesBackToTheFramebuffer) {
    struct {
        const char* video;
        int out_w, out_h;
    } cases[] = {{"vga", 640, 480}, {"cga", 640, 480}, {"herc", 720, 540}, {"ega", 640, 480}};
    for (const auto& c : cases) {
        open_graphics(c.video);
        chart_like_drawing();
        const framebuffer_view fb = graphics_framebuffer();
        std::string out;
        sixel_encode(fb, c.out_w, c.out_h, out);
        const decoded_sixel d = decode_sixel(out);
        ASSERT_TRUE(d.terminated) << c.video;
        ASSERT_EQ(d.width, c.out_w);
        ASSERT_EQ(d.height, c.out_h);
        // Registers hold percentages: each gun within one step of 255/100.
        ASSERT_EQ(d.registers.size(), static_cast<std::size_t>(fb.colours));
        for (const auto& [reg, rgb] : d.registers)
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>(rgb >> shift & 0xFF), static_cast<int>(graphics_palette_rgb(fb.colours, reg) >> shift & 0xFF), 2)
                    << reg;
        // Enlarging repeats rows: output row y shows framebuffer row y * h / out_h.
        int wrong = 0;
        for (int y = 0; y < c.out_h; ++y)
            for (int x = 0; x < c.out_w; ++x) {
                const int want = fb.pixels[(y * fb.height / c.out_h) * fb.width + x * fb.width / c.out_w];
                const int got = d.pixels[static_cast<std::size_t>(y * c.out_w + x)];
                // Unpainted positions show the background (P2 = 1).
                wrong += (got < 0 ? 0 : got) != want;
            }
        EXPECT_EQ(wrong, 0) << c.video;
    }
}

TEST(SixelDisplay, ReductionKeepsThinLines) {
    open_graphics("vga");
    setcolor(15);
    line(0, 101, 639, 101);   // an odd row: halving by plain sampling would drop it
    std::string out;
    sixel_encode(graphics_framebuffer(), 320, 240, out);
    const decoded_sixel d = decode_sixel(out);
    ASSERT_EQ(d.width, 320);
    EXPECT_EQ(d.pixels[50 * 320 + 160], 15);
}

// The braille picture of a blank screen with one pixel lit at the top
// left, and of a full-width line, on a terminal of 40 x 13 cells.
TEST(TextDisplay, BrailleDotsAndColours) {
    open_graphics("vga");
    putpixel(0, 0, 12);
    setcolor(10);
    line(0, 479, 639, 479);
    std::string out;
    text_render(graphics_framebuffer(), graphics_marks(), 40, 13, text_cells::braille, false, "printing 3 of 12", out);
    // 12 rows of 40 pixel rows, 40 columns of 16 pixels: dot (0,0) is
    // braille bit 0x01, U+2801, in light red (ANSI 91).
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0m\x1b[K\x1b[91m\xE2\xA0\x81"), std::string::npos);
    // The bottom line lies in the cells' lowest dot row: dots 7 and 8
    // (0x40 | 0x80 = U+28C0) in light green (ANSI 92), all 40 cells.
    std::string bottom = "\x1b[12;1H\x1b[0m\x1b[K\x1b[92m";
    for (int i = 0; i < 40; ++i) bottom += "\xE2\xA3\x80";
    EXPECT_NE(out.find(bottom), std::string::npos);
    EXPECT_NE(out.find("\x1b[13;1H\x1b[0mprinting 3 of 12\x1b[K"), std::string::npos);
    // Two-colour modes draw in white; on the Linux console bright is bold,
    // and the cells are strokes (a dot at the top: ').
    open_graphics("herc");
    putpixel(0, 0, 1);
    out.clear();
    text_render(graphics_framebuffer(), graphics_marks(), 40, 13, text_cells::braille, false, "", out);
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0m\x1b[K\x1b[97m\xE2\xA0\x81"), std::string::npos);
    out.clear();
    text_render(graphics_framebuffer(), graphics_marks(), 40, 13, text_cells::strokes, true, "", out);
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0m\x1b[K\x1b[0;1;37m'"), std::string::npos);
}

}  // namespace
