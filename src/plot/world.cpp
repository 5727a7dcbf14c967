// World-coordinate layer: mapping, region codes, clipping and the world pen.
#include "plot/world.h"

#include <cmath>

#include "platform/graphics.h"
#include "platform/program_exit.h"

world_view_record world_view;

namespace {

// With the window's invariant each phase ends after at most two moves (one
// edge, then the edge of a corner). Rounding could in theory bounce a point
// between two edges; the bound stops that, and the segment then counts as
// not visible.
constexpr int max_clip_moves = 8;

std::int16_t to_pixel(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<std::int16_t>(std::trunc(v));
}

// Moves the endpoint (px, py) with region code `code` onto the edge the
// table picks; the intersection runs on the line from P0 to P1. False for a
// code that the table has no edge for (a window that breaks the invariant).
bool move_to_edge(int code, float& px, float& py, float x0, float y0, float x1, float y1) {
    const world_view_record& w = world_view;
    if (code == 1 || code == 5 || code == 9) {
        py = edge_intersect(x0, y0, x1, y1, w.win_x_min);
        px = w.win_x_min;
    } else if (code == 2 || code == 6 || code == 10) {
        py = edge_intersect(x0, y0, x1, y1, w.win_x_max);
        px = w.win_x_max;
    } else if (code == 4) {
        px = edge_intersect(y0, x0, y1, x1, w.win_y_min);
        py = w.win_y_min;
    } else if (code == 8) {
        px = edge_intersect(y0, x0, y1, x1, w.win_y_max);
        py = w.win_y_max;
    } else {
        return false;
    }
    return true;
}

void pen_to(float x, float y) {
    std::int16_t column = 0, row = 0;
    world_to_screen(x, y, column, row);
    moveto(column, row);
}

}  // namespace

void world_reset() { world_view = world_view_record{}; }

void world_init_graphics(std::int16_t& left, std::int16_t& top, std::int16_t& right, std::int16_t& bottom) {
    if (registerfarbgidriver(herc_driver_far) < 0 || registerfarbgidriver(cga_driver_far) < 0 ||
        registerfarbgidriver(egavga_driver_far) < 0)
        program_exit(1);
    int driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    viewporttype view{};
    getviewsettings(&view);
    world_view.vp_left = static_cast<std::int16_t>(view.left);
    world_view.vp_right = static_cast<std::int16_t>(view.right);
    world_view.vp_bottom = static_cast<std::int16_t>(view.bottom);
    world_view.vp_top = static_cast<std::int16_t>(view.top);
    left = world_view.vp_left;
    top = world_view.vp_top;
    right = world_view.vp_right;
    bottom = world_view.vp_bottom;
    world_set_window(left, right, bottom, top);
}

void world_set_window(float x_min, float x_max, float y_min, float y_max) {
    world_view.win_x_min = x_min;
    world_view.win_x_max = x_max;
    world_view.win_y_min = y_min;
    world_view.win_y_max = y_max;
}

void world_to_screen(float x, float y, std::int16_t& column, std::int16_t& row) {
    const world_view_record& w = world_view;
    // The spans are rounded to single precision before they divide.
    const float x_span = w.win_x_max - w.win_x_min;
    const float y_span = w.win_y_max - w.win_y_min;
    const auto columns = static_cast<std::int16_t>(w.vp_right - w.vp_left);
    const auto rows = static_cast<std::int16_t>(w.vp_top - w.vp_bottom);
    column = to_pixel((static_cast<double>(x) - w.win_x_min) * columns / x_span + w.vp_left);
    row = to_pixel((static_cast<double>(y) - w.win_y_min) * rows / y_span + w.vp_bottom);
}

int clip_outcode(float x, float y) {
    const world_view_record& w = world_view;
    int code = 0;
    if (x < w.win_x_min) code |= 1;
    if (x > w.win_x_max) code |= 2;
    if (y < w.win_y_min) code |= 4;
    if (y > w.win_y_max) code |= 8;
    return code;
}

float edge_intersect(float a0, float b0, float a1, float b1, float e) {
    if (a1 == a0) return b0;
    const double b = b0 + (static_cast<double>(b1) - b0) * (static_cast<double>(e) - a0) / (static_cast<double>(a1) - a0);
    return static_cast<float>(b);
}

void clip_segment(float& x0, float& y0, float& x1, float& y1, int& result) {
    int c0 = clip_outcode(x0, y0);
    int c1 = clip_outcode(x1, y1);
    for (int n = 0; c0 != 0 && (c0 & c1) == 0; ++n) {
        if (n == max_clip_moves || !move_to_edge(c0, x0, y0, x0, y0, x1, y1)) {
            result = c0 | 16;   // gave up: not visible
            return;
        }
        c0 = clip_outcode(x0, y0);
    }
    for (int n = 0; c1 != 0 && (c0 & c1) == 0; ++n) {
        if (n == max_clip_moves || !move_to_edge(c1, x1, y1, x0, y0, x1, y1)) {
            result = c1 | 16;
            return;
        }
        c1 = clip_outcode(x1, y1);
    }
    result = c0 & c1;
}

void world_moveto(float x, float y) {
    float x0 = world_view.cur_x, y0 = world_view.cur_y, x1 = x, y1 = y;
    int result = 0;
    clip_segment(x0, y0, x1, y1, result);
    if (result == 0) pen_to(x1, y1);
    world_view.cur_x = x;
    world_view.cur_y = y;
}

void world_lineto(float x, float y) {
    float x0 = world_view.cur_x, y0 = world_view.cur_y, x1 = x, y1 = y;
    int result = 0;
    clip_segment(x0, y0, x1, y1, result);
    if (result == 0) {
        if (x0 != world_view.cur_x || y0 != world_view.cur_y) pen_to(x0, y0);
        std::int16_t column = 0, row = 0;
        world_to_screen(x1, y1, column, row);
        lineto(column, row);
    }
    world_view.cur_x = x;
    world_view.cur_y = y;
}

void screen_moveto(std::int16_t column, std::int16_t row) { moveto(column, row); }
