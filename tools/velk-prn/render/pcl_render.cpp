// PCL raster graphics on an A4 LaserJet page at 300 dpi.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "prn_job.h"

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr int dpi = 300;
constexpr int sheet_width = 2480;    // A4, 210 mm
constexpr int sheet_height = 3508;   // A4, 297 mm
constexpr int logical_left = 71;     // the logical page's left edge on an A4 portrait sheet
constexpr int top_margin = 150;      // the default top margin, 1/2 inch
constexpr int line_height = 50;      // the default VMI, 6 lines an inch
// The default text length: the sheet less a 1/2 inch margin above and below.
constexpr int text_length = (sheet_height - 2 * top_margin) / line_height * line_height;
constexpr double pcl_value_limit = 32767;

struct pcl_command {
    std::uint8_t parameterized = 0;   // '*' or '&'
    std::uint8_t group = 0;           // 't', 'r', 'b', 'p', 'l', ...
    std::uint8_t parameter = 0;       // upper case: 'R', 'A', 'W', ...
    bool has_value = false;
    bool relative = false;            // the value had a sign
    double value = 0;
};

struct pcl_printer {
    prn_job& job;
    prn_page page;
    bool page_started = false;
    bool clipped_reported = false;
    bool limit_reported = false;
    long x = 0, y = 0;           // cursor, PCL units from the origin
    int resolution = 75;         // raster dpi; the printer's default
    bool raster = false;
    long raster_left = 0;        // x of the raster rows
    long raster_y = 0;           // y of the next raster row
    std::vector<std::uint8_t> line;   // one sheet row, reused from raster row to raster row

    explicit pcl_printer(prn_job& j) : job(j) { fresh_page(); }

    void fresh_page() {
        page = prn_page{};
        page.width = sheet_width;
        page.height = sheet_height;
        page.dpi_x = page.dpi_y = dpi;
        // The sheet's image is taken when its first raster row comes: a job
        // of cursor moves and ejects alone makes no page.
        page_started = false;
        clipped_reported = false;
        x = y = 0;
        raster = false;
    }

    void eject() {
        if (page_started && job.pages.size() < prn_page_limit) {
            job.pages.push_back(std::move(page));
        } else if (page_started && !limit_reported) {
            prn_report(job, 0, "the job runs past " + std::to_string(prn_page_limit) +
                                   " pages; the pages after that are not rendered");
            limit_reported = true;
        }
        fresh_page();
    }

    void start_raster(long left) {
        raster = true;
        raster_left = left;
        raster_y = y;
    }

    void raster_row(const std::uint8_t* row, std::size_t bytes, std::size_t offset) {
        if (!raster) start_raster(0);
        const int scale = dpi / resolution;
        if (!page_started) page.clear();
        page_started = true;
        bool clipped = false;
        // Bytes whose dots all fall right of the sheet, or a row below it,
        // print nothing: they are only looked at for the report, so that a
        // damaged row of 32 KiB costs no more than the sheet is wide.
        const long row_left = logical_left + raster_left, top_row = top_margin + raster_y;
        std::size_t on_sheet = bytes;
        if (top_row >= sheet_height || row_left >= sheet_width) {
            on_sheet = 0;
        } else if (row_left >= 0) {
            const long reach = (sheet_width - row_left + 8L * scale - 1) / (8L * scale);
            if (static_cast<std::size_t>(reach) < bytes) on_sheet = static_cast<std::size_t>(reach);
        }
        for (std::size_t b = on_sheet; b < bytes && !clipped; ++b) clipped = row[b] != 0;
        // The row's dots are laid out once across the sheet's width, then
        // laid onto each of the `scale` sheet rows that a raster row covers.
        line.assign(page.row_bytes(), 0);
        bool inked = false;
        for (std::size_t b = 0; b < on_sheet; ++b) {
            if (!row[b]) continue;
            inked = true;
            for (int bit = 0; bit < 8; ++bit) {
                if (!(row[b] & (0x80 >> bit))) continue;
                const long left = row_left + (static_cast<long>(b) * 8 + bit) * scale;
                for (long px = left; px < left + scale; ++px) {
                    if (px < 0 || px >= sheet_width) {
                        clipped = true;
                        continue;
                    }
                    line[static_cast<std::size_t>(px) / 8] |= static_cast<std::uint8_t>(0x80 >> (px % 8));
                }
            }
        }
        if (inked) {
            if (top_row < 0 || top_row + scale > sheet_height) clipped = true;
            for (long py = std::max(0L, top_row); py < std::min<long>(sheet_height, top_row + scale); ++py)
                page.merge_row(static_cast<int>(py), line.data());
        }
        if (clipped && !clipped_reported) {
            prn_report(job, offset, "raster dots beyond the sheet are not printed");
            clipped_reported = true;
        }
        raster_y += scale;
        y = raster_y;
    }

    void line_feed() {
        y += line_height;
        if (y >= text_length) {
            job.notes.push_back("a line feed past the text area started a new page");
            eject();
        }
    }
};

long position(const pcl_command& c, long current) {
    long v = static_cast<long>(std::trunc(c.value));
    return c.relative ? current + v : v;
}

// Reads one parameterized sequence from data[i] (the ESC): each of its
// commands goes to `act`, which returns the count of data bytes that it took
// after the parameter. Returns the offset after the sequence.
template <typename Act>
std::size_t parameterized(const std::uint8_t* data, std::size_t size, std::size_t i, prn_job& job, Act act) {
    const std::size_t start = i;
    pcl_command c;
    c.parameterized = data[i + 1];
    c.group = data[i + 2];
    i += 3;
    for (;;) {
        c.has_value = false;
        c.relative = false;
        c.value = 0;
        std::size_t value_start = i;
        double sign = 1;
        if (i < size && (data[i] == '+' || data[i] == '-')) {
            c.relative = true;
            sign = data[i] == '-' ? -1 : 1;
            ++i;
        }
        double whole = 0, fraction = 0, scale = 1;
        while (i < size && data[i] >= '0' && data[i] <= '9') whole = whole * 10 + (data[i++] - '0');
        if (i < size && data[i] == '.') {
            ++i;
            while (i < size && data[i] >= '0' && data[i] <= '9') {
                scale /= 10;
                fraction += (data[i++] - '0') * scale;
            }
        }
        c.has_value = i > value_start;
        // A PCL value field runs from -32767 to 32767; a longer run of
        // digits is held at the limit, so that it converts to a whole
        // number safely (a double of 1e66 has no long).
        c.value = std::clamp(sign * (whole + fraction), -pcl_value_limit, pcl_value_limit);
        if (i >= size) {
            prn_report(job, start, "sequence cut short: " + prn_spell(data + start, size - start));
            return size;
        }
        std::uint8_t p = data[i];
        bool last = p >= 0x40 && p <= 0x5E;
        bool more = p >= 0x60 && p <= 0x7E;
        if (!last && !more) {
            prn_report(job, start, "malformed sequence " + prn_spell(data + start, i + 1 - start));
            return i;
        }
        c.parameter = static_cast<std::uint8_t>(more ? p - 0x20 : p);
        ++i;
        i += act(c, data + i, size - i, start);
        if (last) return i;
    }
}

}  // namespace

void prn_render_pcl(const std::uint8_t* data, std::size_t size, prn_job& job) {
    pcl_printer printer(job);
    auto act = [&](const pcl_command& c, const std::uint8_t* rest, std::size_t available,
                   std::size_t offset) -> std::size_t {
        auto name = [&c] {
            std::string text = std::string("ESC ") + static_cast<char>(c.parameterized) + static_cast<char>(c.group);
            if (c.has_value) text += (c.relative && c.value >= 0 ? " +" : " ") + std::to_string(static_cast<long>(c.value));
            return text + static_cast<char>(c.parameter);
        };
        const long v = static_cast<long>(c.value);
        if (c.parameterized == '*' && c.group == 'b' && c.parameter == 'W') {
            std::size_t bytes = static_cast<std::size_t>(std::max(0L, v));
            std::size_t present = std::min(bytes, available);
            if (present < bytes)
                prn_report(job, offset, "raster row cut short: " + std::to_string(present) + " of " +
                                            std::to_string(bytes) + " bytes");
            printer.raster_row(rest, present, offset);
            return present;
        }
        if (c.parameterized == '*' && c.group == 't' && c.parameter == 'R') {
            if (v == 75 || v == 100 || v == 150 || v == 300)
                printer.resolution = static_cast<int>(v);
            else
                prn_report(job, offset, name() + ": no such raster resolution, ignored");
        } else if (c.parameterized == '*' && c.group == 'r' && c.parameter == 'A') {
            if (v == 0 || v == 1)
                printer.start_raster(v == 0 ? 0 : printer.x);
            else
                prn_report(job, offset, name() + ": unknown raster start, ignored");
        } else if (c.parameterized == '*' && c.group == 'r' && c.parameter == 'B') {
            if (printer.raster) printer.x = printer.raster_left;
            printer.raster = false;
        } else if (c.parameterized == '*' && c.group == 'p' && c.parameter == 'X') {
            printer.x = position(c, printer.x);
        } else if (c.parameterized == '*' && c.group == 'p' && c.parameter == 'Y') {
            printer.y = position(c, printer.y);
        } else if (c.parameterized == '&' && c.group == 'l' && c.parameter == 'H' && v == 0) {
            printer.eject();
        } else {
            prn_report(job, offset, "unknown sequence " + name());
        }
        return 0;
    };

    std::size_t i = 0;
    while (i < size) {
        std::uint8_t c = data[i];
        if (c == esc) {
            if (i + 1 >= size) {
                prn_report(job, i, "ESC at the end of the data");
                break;
            }
            std::uint8_t next = data[i + 1];
            if (next >= 0x21 && next <= 0x2F) {
                if (i + 2 >= size || data[i + 2] < 0x60 || data[i + 2] > 0x7E) {
                    prn_report(job, i, "malformed sequence " + prn_spell(data + i, std::min<std::size_t>(3, size - i)));
                    i += 2;
                    continue;
                }
                i = parameterized(data, size, i, job, act);
            } else {
                prn_report(job, i, "unknown sequence " + prn_spell(data + i, 2));
                i += 2;
            }
        } else if (c == '\r') {
            printer.x = 0;
            ++i;
        } else if (c == '\n') {
            printer.line_feed();
            ++i;
        } else if (c >= 0x20 && c != 0x7F) {
            std::size_t start = i;
            while (i < size && data[i] >= 0x20 && data[i] != 0x7F) ++i;
            std::string sample(reinterpret_cast<const char*>(data + start), std::min<std::size_t>(i - start, 24));
            prn_report(job, start, "text is not rendered: " + std::to_string(i - start) + " bytes \"" + sample +
                                       (i - start > 24 ? "...\"" : "\""));
        } else {
            prn_report(job, i, "unknown control byte " + prn_spell(data + i, 1));
            ++i;
        }
    }
    if (printer.page_started) {
        job.notes.push_back("the last page was not ejected (no ESC&l0H); it is shown as the printer ejects it "
                            "when the job ends");
        printer.eject();
    }
}
