// One tile of a batch printout: the graphics screen area from (0, 0) to
// (last column X, last row Y) sent as PCL raster graphics at 300 dpi, one
// printer dot per pixel, at its place in a grid on the LaserJet page. Part of
// the printer module VELKPRT, beside the screen dump.
//
// The page area for tiles is 2250 x 3180 dots (7.5 x 10.6 inches) from the
// printer's cursor origin. Tiles fill it row by row from the top left; the
// run's tile counter says where the next one goes, and the page is ejected
// when the grid is full or after the log's last item.
//
// Thread: the program thread only.
#pragma once

#include <cstdint>

// The page area for tiles, in 300-dpi dots.
inline constexpr int tile_page_width = 2250;
inline constexpr int tile_page_height = 3180;
// The line that the tile's allocation check reports.
inline constexpr int print_tile_check_line = 184;

struct tile_grid {
    int columns = 1, rows = 1;               // tiles across and down, at least 1 each
    int column_pitch = 0, row_pitch = 0;     // dots from one tile's corner to the next
    int row_bytes = 0;                       // raster bytes per pixel row: whole bytes only
    int tiles_per_page() const { return columns * rows; }
};

// The grid for a screen area with last column X and last row Y (not the
// widths): columns = 2250 div X, pitch = X + (2250 mod X) div (columns - 1),
// the same down with 3180 and Y; so the spare dots are shared out between the
// tiles and the last tile ends at dot 2249 (3179) at most. An area that
// allows only one tile across (down) gets one column (row) with the pitch X
// (Y), so nothing divides by zero; a zero X or Y counts as 1. row_bytes is
// (X + 1) div 8, at most the 281 whole bytes of the page area's width.
tile_grid tile_grid_for(int last_column, int last_row);

// Prints the area as tile number `tile_counter` of the current page.
// False when the printer is not ready: nothing is sent and the counter is
// unchanged. Otherwise the tile is sent (cursor position, raster at the
// cursor, the rows, end of raster), the counter advanced, and, when the grid
// is now full or `last_item` is set, the page ejected (ESC&l0H) and the
// counter set back to 0; returns true. The job goes on: the batch run ends
// it once, so that its pages go out as one job.
// No key is tested inside a tile. No memory for the capture buffer ends the
// program ("Fatal error in memory allocation\nFile: VELKPRT, line: 184",
// exit code 1) before any byte of the tile is sent. An area with a negative
// corner is empty: nothing is sent, the counter stays, the result is true.
bool print_tile(std::int16_t last_column, std::int16_t last_row, std::uint16_t& tile_counter, bool last_item);

// Sends the page eject ESC&l0H; the job goes on.
void print_tile_eject_page();
