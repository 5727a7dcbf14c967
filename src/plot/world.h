// World-coordinate layer: a world window over the graphics viewport, with
// the current world point, Cohen-Sutherland clipping of every segment to the
// window, and the mapping of world points to pixels. World y grows upwards:
// the window's smallest y maps to the viewport's bottom row.
//
// It draws only through the graphics pen (moveto, lineto) and sets no colour
// or style. All world values are single precision, and every clipped
// coordinate is stored back as a float.
//
// The callers keep the window's invariant: win_x_min < win_x_max and
// win_y_min < win_y_max before anything is clipped.
//
// Thread: the program thread only.
#pragma once

#include <cstdint>

struct world_view_record {
    std::int16_t vp_left = 0;     // column of win_x_min
    std::int16_t vp_right = 0;    // column of win_x_max
    std::int16_t vp_bottom = 0;   // row of win_y_min (the viewport's bottom row)
    std::int16_t vp_top = 0;      // row of win_y_max
    float win_x_min = 0, win_x_max = 0, win_y_min = 0, win_y_max = 0;
    float cur_x = 0, cur_y = 0;   // the current world point
};

// The one instance; zero at program start.
extern world_view_record world_view;

// Back to the program-start state (tests).
void world_reset();

// Registers the three built-in drivers (Hercules, CGA, EGA/VGA; a failure
// ends the program with exit code 1 and no message), starts graphics with
// automatic detection, and sets the viewport from the whole screen and the
// world window to the same corners (y downwards, for the mapping only).
// Hands back left, top, right, bottom. The current world point stays.
void world_init_graphics(std::int16_t& left, std::int16_t& top, std::int16_t& right, std::int16_t& bottom);

// Sets the world window; nothing is redrawn, the current point stays.
void world_set_window(float x_min, float x_max, float y_min, float y_max);

// The pixel of a world point: the window spans rounded to single precision,
// the rest in double precision, multiplication before division, and the
// result truncated toward zero to 16 bits (values beyond 16 bits saturate,
// not a number gives 0).
void world_to_screen(float x, float y, std::int16_t& column, std::int16_t& row);

// Region code of a world point: 1 left of the window, 2 right, 4 below,
// 8 above; strict comparisons, so a point on an edge is inside.
int clip_outcode(float x, float y);

// The other coordinate where the segment (a0, b0)-(a1, b1) meets the edge
// at a = e: b0 + (b1 - b0) * (e - a0) / (a1 - a0), or b0 when a1 == a0.
float edge_intersect(float a0, float b0, float a1, float b1, float e);

// Cohen-Sutherland in two phases: P0 is moved onto edges until it is inside
// or the segment is rejected, then P1 the same way; in a corner region the
// left or right edge goes first; every intersection is taken on the line
// from the present P0 to the present P1. result is c0 AND c1 of the final
// region codes: 0 when P0-P1 is now the visible part, else nothing shows.
void clip_segment(float& x0, float& y0, float& x1, float& y1, int& result);

// Makes (x, y) the current world point; the pen moves to the clipped end of
// the segment from the old point when any of that segment is visible.
void world_moveto(float x, float y);

// Draws the visible part of the segment from the current world point to
// (x, y) and makes (x, y) the current point. When the visible part starts
// at the current point itself, this is one lineto: the pen is relied on to
// stand at its image (true after any world_moveto or world_lineto whose
// target lay in the window).
void world_lineto(float x, float y);

// Moves the pen to a pixel; the current world point stays.
void screen_moveto(std::int16_t column, std::int16_t row);
