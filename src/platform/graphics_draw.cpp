// Graphics stand-in: the pen, lines in the current style, rectangles, bars,
// pixels and the colour and style settings.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/graphics.h"
#include "platform/graphics_state.h"

namespace {

// The 16-bit patterns of the predefined line styles, the first pixel of a
// line in the most significant bit: solid, dotted (2 on, 2 off), centre line
// (long dash, short dash) and dashed.
constexpr unsigned style_patterns[4] = {0xFFFF, 0xCCCC, 0xFC78, 0xF8F8};

// Coordinates are 16-bit on the original platform; clamping keeps a wild
// value from running a line routine for billions of steps.
int clamp16(int v) { return std::clamp(v, -32768, 32767); }

// One line routine for every line: Bresenham from (x0, y0) to (x1, y1),
// both ends included, the pattern restarting at the first pixel. Thick
// lines add the neighbours across the major axis.
void draw_line(int x0, int y0, int x1, int y1, int colour, unsigned pattern, int thickness) {
    x0 = clamp16(x0), y0 = clamp16(y0), x1 = clamp16(x1), y1 = clamp16(y1);
    const int w = graphics.width, h = graphics.height;
    const int pad = thickness > 1 ? 1 : 0;
    // Wholly beyond one edge: nothing of it can show.
    if ((x0 < -pad && x1 < -pad) || (x0 >= w + pad && x1 >= w + pad) ||
        (y0 < -pad && y1 < -pad) || (y0 >= h + pad && y1 >= h + pad))
        return;
    const auto c = static_cast<std::uint8_t>(colour);
    if (pattern == 0xFFFF && pad == 0 && y0 == y1) {   // solid horizontal: one fill
        if (y0 < 0 || y0 >= h) return;
        int a = std::max(std::min(x0, x1), 0), b = std::min(std::max(x0, x1), w - 1);
        if (a <= b) std::memset(graphics.pixels + y0 * w + a, c, static_cast<std::size_t>(b - a + 1));
        return;
    }
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool x_major = dx >= dy;
    int err = (x_major ? dx : dy) / 2;
    const int steps = x_major ? dx : dy;
    int x = x0, y = y0;
    for (int i = 0; i <= steps; ++i) {
        if (pattern & (0x8000u >> (i & 15))) {
            if (x >= 0 && y >= 0 && x < w && y < h) graphics.pixels[y * w + x] = c;
            if (pad) {
                if (x_major) {
                    graphics_plot(x, y - 1, c);
                    graphics_plot(x, y + 1, c);
                } else {
                    graphics_plot(x - 1, y, c);
                    graphics_plot(x + 1, y, c);
                }
            }
        }
        if (x_major) {
            x += sx;
            err -= dy;
            if (err < 0) y += sy, err += dx;
        } else {
            y += sy;
            err -= dx;
            if (err < 0) x += sx, err += dy;
        }
    }
}

void styled_line(int x0, int y0, int x1, int y1) {
    graphics_add_line(x0, y0, x1, y1, graphics.colour, graphics.line_pattern);
    draw_line(x0, y0, x1, y1, graphics.colour, graphics.line_pattern, graphics.thickness);
}

}  // namespace

void cleardevice() {
    if (!graphics.open) return;
    std::memset(graphics.pixels, 0, sizeof graphics.pixels);
    graphics_clear_marks();
    graphics.pen_x = graphics.pen_y = 0;
    graphics_touched();
}

void moveto(int x, int y) {
    graphics.pen_x = clamp16(x);
    graphics.pen_y = clamp16(y);
}

void moverel(int dx, int dy) { moveto(graphics.pen_x + dx, graphics.pen_y + dy); }

void lineto(int x, int y) {
    if (!graphics.open) return;
    x = clamp16(x), y = clamp16(y);
    styled_line(graphics.pen_x, graphics.pen_y, x, y);
    graphics.pen_x = x;
    graphics.pen_y = y;
    graphics_touched();
}

void line(int x1, int y1, int x2, int y2) {
    if (!graphics.open) return;
    styled_line(x1, y1, x2, y2);   // the pen stays where it was
    graphics_touched();
}

int getx() { return graphics.pen_x; }
int gety() { return graphics.pen_y; }

void rectangle(int left, int top, int right, int bottom) {
    if (!graphics.open) return;
    styled_line(left, top, right, top);
    styled_line(right, top, right, bottom);
    styled_line(right, bottom, left, bottom);
    styled_line(left, bottom, left, top);
    graphics_touched();
}

void bar(int left, int top, int right, int bottom) {
    if (!graphics.open) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, graphics.width - 1), bottom = std::min(bottom, graphics.height - 1);
    // The empty fill paints the background colour whatever colour was given.
    const int c = graphics.fill_pattern == EMPTY_FILL ? 0 : graphics.fill_colour;
    for (int y = top; y <= bottom && left <= right; ++y)
        std::memset(graphics.pixels + y * graphics.width + left, c, static_cast<std::size_t>(right - left + 1));
    graphics_overdraw_text_runs(left, top, right, bottom);
    graphics_touched();
}

void setcolor(int colour) {
    if (graphics.open) graphics.colour = graphics_mask_colour(colour);
}

int getcolor() { return graphics.colour; }

void setlinestyle(int style, unsigned pattern, int thickness) {
    if (style < SOLID_LINE || style > USERBIT_LINE || (thickness != NORM_WIDTH && thickness != THICK_WIDTH)) {
        graphics.result = grError;
        return;
    }
    graphics.line_style = style;
    graphics.line_pattern = style == USERBIT_LINE ? (pattern & 0xFFFF) : style_patterns[style];
    graphics.thickness = thickness;
}

void setfillstyle(int pattern, int colour) {
    if (pattern != EMPTY_FILL && pattern != SOLID_FILL) {
        graphics.result = grError;   // the hatched patterns are not offered
        return;
    }
    graphics.fill_pattern = pattern;
    if (graphics.open) graphics.fill_colour = graphics_mask_colour(colour);
}

unsigned getpixel(int x, int y) {
    if (!graphics.open || x < 0 || y < 0 || x >= graphics.width || y >= graphics.height) return 0;
    return graphics.pixels[y * graphics.width + x];
}

void putpixel(int x, int y, int colour) {
    if (!graphics.open) return;
    graphics_plot(x, y, graphics_mask_colour(colour));
    graphics_touched();
}
