// The 8x8 bitmap font of graphics text: 256 glyphs in the order of the PC
// character set (code page 437), 8 rows each, the leftmost pixel in bit 7.
// The table is generated at build time from a console font of Debian's
// console-setup-linux package (cmake/graphics.cmake, cmake/psf_font_table.cpp).
#pragma once

extern const unsigned char font8x8[256][8];
