// The 8x16 VGA font of the window's text screen: 256 glyphs in the order of
// the PC character set (code page 437), 16 rows each, the leftmost pixel in
// bit 7. Generated at build time from a console font of Debian's
// console-setup-linux package (cmake/window_font.cmake).
#pragma once

extern const unsigned char font8x16[256][16];
