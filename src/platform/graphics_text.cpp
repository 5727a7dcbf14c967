// Graphics stand-in: text in the default 8x8 font, scaled by whole
// multiples for sizes above 1, horizontal or turned a quarter left.
#include <algorithm>
#include <cstring>

#include "platform/font8x8.h"
#include "platform/graphics.h"
#include "platform/graphics_state.h"

namespace {

constexpr int max_text_size = 10;

void draw_glyph(unsigned char ch, int x0, int y0, int size, bool vertical, int colour) {
    const unsigned char* rows = font8x8[ch];
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            if (!(rows[gy] & (0x80 >> gx))) continue;
            // Turned a quarter left, the glyph's rows become columns from
            // left to right and its columns rise from the bottom.
            int px = vertical ? gy : gx;
            int py = vertical ? 7 - gx : gy;
            for (int sy = 0; sy < size; ++sy)
                for (int sx = 0; sx < size; ++sx) graphics_plot(x0 + px * size + sx, y0 + py * size + sy, colour);
        }
    }
}

}  // namespace

void settextstyle(int font, int direction, int size) {
    if (font != DEFAULT_FONT) graphics.result = grFontNotFound;   // only the bitmap font is built in
    graphics.text_direction = direction == VERT_DIR ? VERT_DIR : HORIZ_DIR;
    graphics.text_size = std::clamp(size, 1, max_text_size);
}

void settextjustify(int horizontal, int vertical) {
    if (horizontal < LEFT_TEXT || horizontal > RIGHT_TEXT || vertical < BOTTOM_TEXT || vertical > TOP_TEXT) {
        graphics.result = grError;
        return;
    }
    graphics.justify_h = horizontal;
    graphics.justify_v = vertical;
}

int textwidth(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) * 8 * graphics.text_size : 0;
}

int textheight(const char* /*text*/) { return 8 * graphics.text_size; }

void outtextxy(int x, int y, const char* text) {
    if (!graphics.open || !text) return;
    const int size = graphics.text_size;
    const bool vertical = graphics.text_direction == VERT_DIR;
    const int length = textwidth(text), height = textheight(text);
    // Along the text: left, centred or right of the pen; across it: the
    // text's bottom row on the pen (bottom), centred, or its top row on it.
    // Vertical text runs upwards, so "left" is its bottom end.
    int along = graphics.justify_h == LEFT_TEXT ? 0 : graphics.justify_h == CENTER_TEXT ? length / 2 : length;
    int across = graphics.justify_v == BOTTOM_TEXT ? height - 1 : graphics.justify_v == CENTER_TEXT ? height / 2 : 0;
    const int colour = graphics.colour;
    graphics_text_run run;
    run.size = size;
    run.vertical = vertical;
    run.colour = colour;
    std::strncpy(run.text, text, sizeof run.text - 1);
    if (vertical) {
        run.left = x - across, run.top = y + along - length;
        run.width = height, run.height = length;
    } else {
        run.left = x - along, run.top = y - across;
        run.width = length, run.height = height;
    }
    graphics_add_text_run(run);
    int i = 0;
    for (const char* p = text; *p; ++p, ++i) {
        auto ch = static_cast<unsigned char>(*p);
        if (vertical)
            draw_glyph(ch, x - across, y + along - (i + 1) * 8 * size, size, true, colour);
        else
            draw_glyph(ch, x - along + i * 8 * size, y - across, size, false, colour);
    }
    graphics_touched();
}

void outtext(const char* text) {
    if (!graphics.open || !text) return;
    outtextxy(graphics.pen_x, graphics.pen_y, text);
    // Left-justified horizontal text moves the pen past itself.
    if (graphics.justify_h == LEFT_TEXT && graphics.text_direction == HORIZ_DIR)
        graphics.pen_x = std::min(graphics.pen_x + textwidth(text), 32767);
}
