#include "print/print_tile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/bios_printer.h"
#include "print/printer.h"

namespace {

// Tiles across (or down) a page span, and their pitch. The spare dots of the
// span are shared out between the gaps, so the last tile still ends inside
// the span; with one tile there is no gap to share them with.
void span_grid(int last, int span, int* count, int* pitch) {
    const int step = last < 1 ? 1 : last;
    *count = span / step;
    if (*count <= 1) {
        *count = 1;
        *pitch = step;
        return;
    }
    *pitch = step + (span % step) / (*count - 1);
}

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

tile_grid tile_grid_for(int last_column, int last_row) {
    tile_grid grid;
    span_grid(last_column, tile_page_width, &grid.columns, &grid.column_pitch);
    span_grid(last_row, tile_page_height, &grid.rows, &grid.row_pitch);
    const int whole_bytes = (last_column < 0 ? 0 : last_column + 1) / 8;
    grid.row_bytes = whole_bytes < tile_page_width / 8 ? whole_bytes : tile_page_width / 8;
    return grid;
}

void print_tile_eject_page() {
    printer_send_text("\033&l0H");   // PCL: eject the page
}

bool print_tile(std::int16_t last_column, std::int16_t last_row, std::uint16_t& tile_counter, bool last_item) {
    if (!printer_ready()) return false;
    if (last_column < 0 || last_row < 0) return true;
    const tile_grid grid = tile_grid_for(last_column, last_row);
    // Taken before the first byte, so that a fatal stop leaves no tile half
    // sent.
    std::unique_ptr<void, free_deleter> buffer(printer_capture_buffer(last_column, print_tile_check_line));

    const int column = tile_counter % grid.columns;
    const int row = tile_counter / grid.columns;
    char text[24];
    // PCL cursor position in 300-dpi dots (ESC*p#X, ESC*p#Y), at least three
    // digits.
    std::snprintf(text, sizeof text, "\033*p%03dX", column * grid.column_pitch);
    printer_send_text(text);
    std::snprintf(text, sizeof text, "\033*p%03dY", row * grid.row_pitch);
    printer_send_text(text);
    printer_send_text("\033*t300R");   // raster resolution 300 dpi: one dot per pixel
    printer_send_text("\033*r1A");     // start raster graphics at the cursor's x

    // ESC*b###W: 7 bytes, since row_bytes is at most 281.
    char row_header[16];
    std::snprintf(row_header, sizeof row_header, "\033*b%03dW", grid.row_bytes);
    for (int y = 0; y <= last_row; ++y)
        printer_send_raster_row(y, last_column, buffer.get(), row_header, grid.row_bytes);
    printer_send_text("\033*rB");      // end raster graphics

    // The counter is 16 bits: a page never takes more tiles than it counts.
    const long next = static_cast<long>(tile_counter) + 1;
    if (next >= grid.tiles_per_page() || next > 0xFFFF || last_item) {
        print_tile_eject_page();
        tile_counter = 0;
    } else {
        tile_counter = static_cast<std::uint16_t>(next);
    }
    return true;
}
