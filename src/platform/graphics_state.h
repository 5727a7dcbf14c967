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

// After a drawing operation: bump the generation and tell the display.
void graphics_touched();
