# The window's text screen: an 8x16 VGA console font from Debian's
# console-setup-linux, turned into a table in PC character set order at
# build time by the same step as the graphics font (cmake/graphics.cmake).

velk_embed_console_font(SIZE 8x16 TARGET velk_host HEADER host/font8x16.h TABLE font8x16
                        NAMES Uni2-VGA16.psf.gz Lat15-VGA16.psf.gz Lat2-VGA16.psf.gz)
