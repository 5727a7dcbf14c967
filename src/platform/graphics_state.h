// The graphics stand-in's one program-wide record, shared by its files
// (modes, drawing, text, images). Not for use outside src/platform/graphics*.
//
// Thread: the program thread only.
#pragma once

#include <cstdint>

#include "platform/graphics.h"

// The largest mode is Hercules 720x348; VGA and MCGA have 480 rows.
constexpr int graphics_max_width = 720;
constexpr int graphics_max_height = 480;

struct graphics_record {
    bool open = false;
    bool shown = false;
    bool registered[3] = {false, false, false};   // herc, cga, egavga
    int result = grOk;
    int driver = 0;
    int mode = 0;
    int width = 0;
    int height = 0;
    int colours = 0;
    int colour = 0;
    int line_style = SOLID_LINE;
    unsigned line_pattern = 0xFFFF;
    int thickness = NORM_WIDTH;
    int fill_pattern = SOLID_FILL;
    int fill_colour = 0;
    int text_direction = HORIZ_DIR;
    int text_size = 1;
    int justify_h = LEFT_TEXT;
    int justify_v = TOP_TEXT;
    int pen_x = 0;
    int pen_y = 0;
    unsigned long generation = 0;
    char status[128] = {};
    graphics_display_hooks hooks{};
    int text_run_count = 0;
    graphics_text_run text_runs[graphics_max_marks];
    int rule_count = 0;
    graphics_rule rules[graphics_max_marks];
    std::uint8_t pixels[graphics_max_width * graphics_max_height] = {};
};

extern graphics_record graphics;

// Sets a pixel when it lies on the screen; colour is masked to the mode.
inline void graphics_plot(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= graphics.width || y >= graphics.height) return;
    graphics.pixels[y * graphics.width + x] = static_cast<std::uint8_t>(colour);
}

// Colour numbers wrap to the mode's range, as the adapters' plane masks do.
inline int graphics_mask_colour(int colour) { return colour & (graphics.colours - 1); }

// The marks (graphics_marks): all gone with the screen; the text runs that a
// box overlaps gone when it is overdrawn; a run or a line drawn kept.
void graphics_clear_marks();
void graphics_overdraw_text_runs(int left, int top, int right, int bottom);
void graphics_add_text_run(const graphics_text_run& run);
void graphics_add_line(int x1, int y1, int x2, int y2, int colour, unsigned pattern);

// After a drawing operation: bump the generation and tell the display.
void graphics_touched();
