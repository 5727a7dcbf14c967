// Reading the framebuffer at another size, for the terminal displays: the
// output pixel (or dot) at (x, y) of an out_w x out_h image covers a block of
// framebuffer pixels, and shows the first colour other than the background
// found in that block, so that thin lines survive a reduction.
//
// Thread: any (pure).
#pragma once

#include <algorithm>

#include "platform/graphics.h"

inline int display_sample(const framebuffer_view& fb, int x, int y, int out_w, int out_h) {
    const int x0 = x * fb.width / out_w, x1 = std::max(x0 + 1, (x + 1) * fb.width / out_w);
    const int y0 = y * fb.height / out_h, y1 = std::max(y0 + 1, (y + 1) * fb.height / out_h);
    const int mask = fb.colours - 1;
    for (int sy = y0; sy < y1 && sy < fb.height; ++sy)
        for (int sx = x0; sx < x1 && sx < fb.width; ++sx)
            if (int c = fb.pixels[sy * fb.width + sx] & mask) return c;
    return 0;
}

// The 4:3 shape of a PC monitor inside a box of w x h square pixels.
inline void display_fit_4_3(int w, int h, int* out_w, int* out_h) {
    *out_w = std::min(w, h * 4 / 3);
    *out_h = std::min(h, *out_w * 3 / 4);
}
