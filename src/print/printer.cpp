#include "print/printer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dos_keys.h"
#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/program_exit.h"
#include "settings/settings.h"

printer_module_state printer_module{};

namespace {


// Status bits that make the printer unable to take data whatever its busy
// line says: time-out (0x01), I/O error (0x08), out of paper (0x20).
constexpr unsigned printer_fault_mask = 0x29;

// A band (Epson) is built in a work buffer of 750 bytes: X + 1 column bytes,
// then LF and NUL. So X is at most 747.
constexpr int work_buffer_size = 750;
constexpr int widest_last_column = work_buffer_size - 3;

// A waiting key is read; true when it was Escape. Other keys are dropped.
bool escape_typed() {
    if (!kbhit()) return false;
    return getch() == dos_key::escape;
}

// ESC/P, 8-pin double-density bit image. Each band of 8 pixel rows is one
// line of ESC L graphics (120 dpi across), struck twice: the first pass
// under ESC A 0 (its LF moves the paper by 0/72 inch), the second under
// ESC A 8 (its LF moves 8/72 inch, the height of the pins).
void epson_dump(int last_column, int last_row) {
    const int columns = last_column + 1;
    // ESC L nL nH: the column count, low byte first; nL may be 0.
    const std::uint8_t header[4] = {0x1B, 'L', static_cast<std::uint8_t>(columns % 256),
                                    static_cast<std::uint8_t>(columns / 256)};
    static const std::uint8_t no_spacing[3] = {0x1B, 'A', 0};     // ESC A 0
    static const std::uint8_t pin_spacing[3] = {0x1B, 'A', 8};    // ESC A 8
    std::uint8_t band[work_buffer_size];
    const std::int16_t band_size = static_cast<std::int16_t>(columns + 2);

    for (int top = 0; top <= last_row; top += 8) {
        for (int x = 0; x <= last_column; ++x) {
            // Bit 7 is the top pin.
            std::uint8_t column = 0;
            for (int pin = 0; pin < 8; ++pin)
                if (getpixel(x, top + pin) != 0) column |= static_cast<std::uint8_t>(0x80 >> pin);
            band[x] = column;
        }
        band[columns] = 0x0A;       // LF: advance by the line spacing
        band[columns + 1] = 0x00;   // NUL: ignored by the printer
        printer_send(no_spacing, 3);
        printer_send(header, 4);
        printer_send(band, band_size);
        printer_send(pin_spacing, 3);
        printer_send(header, 4);
        printer_send(band, band_size);
        if (escape_typed()) break;
    }
    printer_send_text("\033@");   // ESC @: printer reset
}

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

// PCL raster at 150 dpi, one raster row per pixel row, from the current
// vertical position at the left graphics margin. No page eject: a further
// dump follows below on the same sheet.
void laserjet_dump(int last_column, int last_row) {
    printer_send_text("\033*t150R");   // raster resolution 150 dpi
    printer_send_text("\033*r0A");     // start raster graphics at the left graphics margin
    const int row_bytes = (last_column + 1) / 8;   // columns past the last whole byte are not printed
    char row_header[16];   // 7 bytes: row_bytes is at most 93
    std::snprintf(row_header, sizeof row_header, "\033*b%03dW", row_bytes);
    std::unique_ptr<void, free_deleter> buffer(printer_capture_buffer(last_column, print_screen_check_line));
    for (int y = 0; y <= last_row; ++y) {
        printer_send_raster_row(y, last_column, buffer.get(), row_header, row_bytes);
        if (escape_typed()) break;
    }
    printer_send_text("\033*rB");   // end raster graphics
    printer_send_text("\r\n\r\n");
}

// Ends the printout's job on every way out of a dump, a keyboard break
// included, so that nothing of it waits for the next printout.
struct job_guard {
    ~job_guard() { printer_end_job(); }
};

}  // namespace

void printer_module_reset() { printer_module = printer_module_state{}; }

bool printer_ready() {
    unsigned status = biosprint(bios_printer_status, 0, 0);
    if (status & printer_fault_mask) return false;
    return (status & bios_printer_not_busy) != 0;
}

void printer_send(const void* bytes, std::int16_t count) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(bytes);
    for (int i = 0; i < count; ++i) biosprint(bios_print_byte, p[i], 0);
}

void printer_send_text(const char* text) {
    printer_send(text, static_cast<std::int16_t>(std::strlen(text)));
}

void* printer_capture_buffer(int last_column, int check_line) {
    // Never less than one row of four planes after the 4-byte header: with
    // graphics closed imagesize gives 0, and the row is still read from it.
    std::size_t row = static_cast<std::size_t>(last_column < 0 ? 0 : last_column + 8) / 8;
    std::size_t size = std::max<std::size_t>(imagesize(0, 0, last_column, 3), 4 + 4 * row);
    void* buffer = printer_module.allocate ? printer_module.allocate(size) : std::malloc(size);
    if (!buffer) {
        closegraph();
        fatal_exit(1, stdout, "Fatal error in memory allocation\nFile: %s, line: %1d", printer_module_name,
                   check_line);
    }
    std::memset(buffer, 0, size);
    return buffer;
}

void printer_send_raster_row(int y, int last_column, void* buffer, const char* row_header, int row_bytes) {
    getimage(0, y, last_column, y, buffer);
    printer_send(row_header, 7);   // ESC * b ### W
    // The image starts with two 16-bit words (width - 1, height - 1); the
    // row's first plane is that of the highest colour bit.
    printer_send(static_cast<const std::uint8_t*>(buffer) + 4, static_cast<std::int16_t>(row_bytes));
}

bool print_screen(std::int16_t last_column, std::int16_t last_row) {
    if (!printer_ready()) return false;
    job_guard job;
    if (last_column < 0 || last_row < 0) return true;
    int x = last_column > widest_last_column ? widest_last_column : last_column;
    switch (settings.printer) {
    case 0: epson_dump(x, last_row); break;
    case 1: laserjet_dump(x, last_row); break;
    default: break;   // no known printer: nothing is sent
    }
    return true;
}
