// The print job renderer: ESC/P or PCL bytes, as velk sends them to a
// printer, turned back into page images at the printer's resolution.
//
// ESC/P (an Epson-compatible 8-pin printer on continuous paper):
//   ESC A n        line spacing n/72 inch (0..85)
//   ESC L nL nH d  double-density bit image, nL + 256 nH columns at 120 dpi,
//                  one byte a column, bit 7 the top pin, pins 1/72 inch apart
//   ESC @          reset: line spacing 1/6 inch, and the current position
//                  becomes the top of the next form
//   LF             paper up by the line spacing, head to the left margin
//   CR             head to the left margin
//   NUL            nothing (the printer ignores it)
// A page is one form of 11 inches, 8 inches wide: 960 x 792 dots at 120 x 72
// dpi, so that each dot of a bit image is one pixel of the page image.
//
// PCL (an HP LaserJet, A4 portrait, 300 dpi, PCL units of 1/300 inch):
//   ESC*t#R   raster resolution 75, 100, 150 or 300 dpi
//   ESC*r#A   start raster graphics: 0 at the left graphics margin (x 0),
//             1 at the cursor's x
//   ESC*b#W d one raster row of # bytes, leftmost dot in the MSB; the row
//             below comes next (a row without ESC*r#A starts raster at x 0)
//   ESC*rB    end raster graphics; the cursor stands below the last row
//   ESC*p#X   cursor x, ESC*p#Y cursor y (+# and -# move relative)
//   ESC&l0H   eject the page
//   CR        cursor to x 0; LF cursor down one line (1/6 inch), and past
//             the last line of the text area onto the next page
// Combined forms (ESC*p100x200Y) are understood. The page image is the whole
// 2480 x 3508 sheet; the PCL origin (0, 0) is at the left edge of the
// logical page (71 dots in) and the top margin (150 dots down), and a page
// starts with the cursor there. A page that was never ejected is shown as
// the printer shows it when the job ends.
//
// Anything else (text, other sequences, a sequence cut short) is reported
// as a problem with its offset in the input; nothing is skipped silently.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class prn_language { detect, escp, pcl };

// Pages kept of one job: a page image is held whole in memory, a bit a dot
// (up to 95 KB for ESC/P, 1.1 MB for PCL), so a damaged job whose few bytes eject
// page after page must not take all the memory there is. Pages past the limit are not
// rendered, and the job says so in its problems.
inline constexpr std::size_t prn_page_limit = 100;

struct prn_page {
    int width = 0;
    int height = 0;
    int dpi_x = 0;
    int dpi_y = 0;
    // A bit a dot, in bands of band_rows rows: each row in whole bytes
    // (row_bytes()) with its leftmost dot in the most significant bit; 1
    // prints black. A band that nothing was printed on holds no memory, so
    // a sheet with a few dots on it costs a few kilobytes, not a megabyte.
    static constexpr int band_rows = 64;
    std::vector<std::vector<std::uint8_t>> bands;   // band_count() of them, each empty or band_bytes(b)
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    std::size_t band_count() const { return (static_cast<std::size_t>(height) + band_rows - 1) / band_rows; }
    std::size_t band_bytes(std::size_t band) const {
        const std::size_t rows = std::min<std::size_t>(band_rows, static_cast<std::size_t>(height) - band * band_rows);
        return rows * row_bytes();
    }
    void clear() { bands.assign(band_count(), {}); }   // blank, at the size
    // The bytes of row y, or null for a row that is blank.
    const std::uint8_t* row(int y) const {
        const std::vector<std::uint8_t>& band = bands[static_cast<std::size_t>(y / band_rows)];
        return band.empty() ? nullptr : band.data() + static_cast<std::size_t>(y % band_rows) * row_bytes();
    }
    bool dot(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const std::uint8_t* bits = row(y);
        return bits && (bits[static_cast<std::size_t>(x) / 8] & (0x80 >> (x % 8)));
    }
    // Inside the page only.
    void set(int x, int y) {
        std::vector<std::uint8_t>& band = bands[static_cast<std::size_t>(y / band_rows)];
        if (band.empty()) band.assign(band_bytes(static_cast<std::size_t>(y / band_rows)), 0);
        band[static_cast<std::size_t>(y % band_rows) * row_bytes() + static_cast<std::size_t>(x) / 8] |=
            static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    // Inside the page only: the dots of `bits` (row_bytes() of them, laid
    // out as a row) printed onto row y as well.
    void merge_row(int y, const std::uint8_t* bits) {
        if (std::all_of(bits, bits + row_bytes(), [](std::uint8_t b) { return b == 0; })) return;
        std::vector<std::uint8_t>& band = bands[static_cast<std::size_t>(y / band_rows)];
        if (band.empty()) band.assign(band_bytes(static_cast<std::size_t>(y / band_rows)), 0);
        std::uint8_t* to = band.data() + static_cast<std::size_t>(y % band_rows) * row_bytes();
        for (std::size_t i = 0; i < row_bytes(); ++i) to[i] |= bits[i];
    }
    std::size_t black_dots() const {
        std::size_t n = 0;
        for (const std::vector<std::uint8_t>& band : bands)
            for (std::uint8_t b : band) n += static_cast<std::size_t>(__builtin_popcount(b));
        return n;
    }
    // The same size and the same dots, however the bands are held.
    bool same_dots(const prn_page& other) const {
        if (width != other.width || height != other.height) return false;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t *a = row(y), *b = other.row(y);
            if (a == b) continue;   // both blank
            for (std::size_t i = 0; i < row_bytes(); ++i)
                if ((a ? a[i] : 0) != (b ? b[i] : 0)) return false;
        }
        return true;
    }
};

struct prn_problem {
    std::size_t offset = 0;   // of the first byte concerned
    std::string text;
};

struct prn_job {
    prn_language language = prn_language::detect;   // as found or as asked
    std::vector<prn_page> pages;
    std::vector<prn_problem> problems;
    std::size_t problem_count = 0;    // all of them, also those past the listed ones
    std::vector<std::string> notes;   // what is worth knowing but no fault
};

// The language of a job by its first escape sequence: ESC A, L, @ for ESC/P;
// ESC followed by * & ( ) E % for PCL. detect when neither is found.
prn_language prn_detect_language(const std::uint8_t* data, std::size_t size);

// Renders a job. With prn_language::detect the language is found first; a
// job of neither language renders nothing and says so in `problems`.
prn_job prn_render(const std::uint8_t* data, std::size_t size, prn_language language = prn_language::detect);

const char* prn_language_name(prn_language language);

// Internal to the renderer: one function per language, and the spelling of
// bytes in problem texts ("ESC * b 0 8 0 W").
void prn_render_escp(const std::uint8_t* data, std::size_t size, prn_job& job);
void prn_render_pcl(const std::uint8_t* data, std::size_t size, prn_job& job);
std::string prn_spell(const std::uint8_t* data, std::size_t size);
void prn_report(prn_job& job, std::size_t offset, const std::string& text);
