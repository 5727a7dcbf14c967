// The graphics screen in the terminal's own characters. The texts drawn on
// it (graphics_marks) come out as characters at the cells where they stand:
// each row of text gets a terminal row of its own, and the pictures between
// them share the other rows. Lines and traces come out in characters the
// terminal's font has: braille patterns (2 x 4 dots a cell), or on the
// Linux console strokes of plain ASCII (' - _ | / \ +), since the console
// fonts that Debian loads hold neither braille nor half blocks. Where a trace and the grid fall into one
// cell the trace is shown; a dotted grid line is left out where the cells
// are too coarse to tell it from its neighbours. Colours are the 16 ANSI
// colours; the bottom row holds the status text.
//
// Thread: the program thread only.
#pragma once

#include <string>
#include <vector>

#include "host/display.h"
#include "platform/graphics.h"

enum class text_cells { braille, strokes };
// The characters a terminal's font surely has: strokes on the Linux console
// (TERM linux or linux-*), braille elsewhere.
text_cells text_cells_for_terminal(const char* term);

// Where the framebuffer's pixels go in a terminal of columns x rows: column
// c covers pixel columns [c * width / columns, (c + 1) * width / columns)
// (80 columns at most), picture row r pixel rows [row_top[r], row_bottom[r]),
// an empty range for a row left blank. The bottom terminal row is the
// status line's.
struct text_layout {
    int columns = 0;
    std::vector<int> row_top, row_bottom;
    int column_left(int c, int width) const { return c * width / columns; }
    int row_of_pixel(int y) const;   // -1 when no row shows it
};
text_layout text_layout_for(const framebuffer_view& fb, const graphics_marks_view& marks, int columns, int rows);

// Appends the picture for a terminal of columns x rows to out: cursor
// positioning, colours and UTF-8 characters.
void text_render(const framebuffer_view& fb, const graphics_marks_view& marks, int columns, int rows, text_cells cells,
                 bool bold_for_bright, const char* status, std::string& out);

const display_backend& display_text_backend();
