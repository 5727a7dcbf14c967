// The printer module VELKPRT: the status test, byte output and the screen
// dump, all through the BIOS printer service (printer 0, LPT1), in the
// control language of settings.printer: ESC/P bit-image graphics for an
// Epson-compatible 8-pin printer (0) or PCL raster graphics for an HP
// LaserJet (1).
//
// The module also holds the pieces that every raster printout shares (the
// capture buffer with its fatal check, the PCL raster row), so that the
// batch tiles are built from the same parts as the screen dump.
//
// Thread: the program thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the printer can take data: none of time-out, I/O error and out
// of paper (status mask 0x29), and not busy (0x80). No waiting, no retry.
bool printer_ready();

// Sends `count` bytes in order through the BIOS service, zero bytes
// included; a count of 0 or less sends nothing. Statuses are not looked at.
void printer_send(const void* bytes, std::int16_t count);

// Dumps the screen area from (0, 0) to (last_column, last_row) on the
// configured printer. False when the printer was not ready (nothing sent);
// true otherwise, also when Escape stopped the dump or settings.printer names
// no known printer (nothing sent). Keys typed during the dump are read:
// Escape ends it at a band (Epson) or row (LaserJet) boundary, with the
// closing sequence still sent; other keys are dropped. The printout is one
// job: it is ended (printer_end_job) when the dump ends, however it ends.
// At most 748 columns are printed (the width of the band buffer); an area
// with a negative corner is empty and prints nothing.
bool print_screen(std::int16_t last_column, std::int16_t last_row);

// ---- Shared by the module's raster printouts -------------------------------

// The module's source name in its fatal allocation messages.
inline constexpr const char printer_module_name[] = "VELKPRT";
// The line that the screen dump's allocation check reports.
inline constexpr int print_screen_check_line = 95;

// Allocations of the capture buffer go through `allocate`, which tests
// replace to see the fatal stop.
struct printer_module_state {
    void* (*allocate)(std::size_t size) = nullptr;   // null: std::malloc
};
extern printer_module_state printer_module;
void printer_module_reset();

// A zeroed buffer for getimage of one pixel row from column 0 to
// last_column: the imagesize of (0, 0) to (last_column, 3), and never less
// than a header and one row of four planes (imagesize is 0 while graphics
// are closed).
// When it cannot be had: graphics are closed, "Fatal error in memory
// allocation\nFile: VELKPRT, line: <check_line>" goes to standard output
// and the program ends with exit code 1. Release it with std::free.
void* printer_capture_buffer(int last_column, int check_line);

// Sends "text" by its length (no terminating zero).
void printer_send_text(const char* text);

// One PCL raster row: captures pixel row y from column 0 to last_column with
// getimage into `buffer`, sends the 7-byte row header (ESC*b###W) and the
// `row_bytes` bytes that follow the image's 4-byte header, which are the
// row's plane of the highest colour bit, leftmost pixel in the MSB.
void printer_send_raster_row(int y, int last_column, void* buffer, const char* row_header, int row_bytes);
