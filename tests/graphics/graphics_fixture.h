// Shared set-up of the graphics tests: a fresh graphics stand-in in a
// chosen adapter (as VELK_VIDEO names it) and pixel-reading helpers.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/graphics.h"

inline void open_graphics(const char* video) {
    graphics_reset();
    graphics_set_adapter(video);
    int driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
}

// The pixels of row y from x0 to x1 as '0'..'9', 'a'..'f' characters.
inline std::string row_text(int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x <= x1; ++x) s += "0123456789abcdef"[getpixel(x, y) & 15];
    return s;
}

inline std::string column_text(int x, int y0, int y1) {
    std::string s;
    for (int y = y0; y <= y1; ++y) s += "0123456789abcdef"[getpixel(x, y) & 15];
    return s;
}
