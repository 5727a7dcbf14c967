// ESC/P for an 8-pin printer: bit images on continuous paper.
#include <algorithm>
#include <string>

#include "prn_job.h"

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr int dpi_x = 120;           // ESC L, double density
constexpr int dpi_y = 72;            // the pins' pitch
constexpr int form_width = 8 * dpi_x;     // an 80-column line, 8 inches
constexpr int form_length = 11 * dpi_y;   // a form of 11 inches
constexpr int default_spacing = 12;       // 1/6 inch, in 1/72 inch
constexpr int widest_spacing = 85;        // ESC A takes 0 to 85

struct escp_printer {
    prn_job& job;
    int x = 0;                   // head, dots from the left margin
    long y = 0;                  // paper, 1/72 inch from the top of the current form
    int spacing = default_spacing;
    std::size_t form_page = 0;   // the page where the current form starts
    bool form_used = false;      // printed on, or the paper moved, since the top of form
    bool limit_reported = false;

    prn_page& page(std::size_t index) {
        while (job.pages.size() <= index) {
            prn_page p;
            p.width = form_width;
            p.height = form_length;
            p.dpi_x = dpi_x;
            p.dpi_y = dpi_y;
            p.clear();
            job.pages.push_back(std::move(p));
        }
        return job.pages[index];
    }

    bool past_limit(std::size_t index) {
        if (index < prn_page_limit) return false;
        if (!limit_reported)
            prn_report(job, 0, "the job runs past " + std::to_string(prn_page_limit) +
                                   " pages; the pages after that are not rendered");
        limit_reported = true;
        return true;
    }

    void strike(int column, long row) {
        const std::size_t index = form_page + static_cast<std::size_t>(row / form_length);
        if (past_limit(index)) return;
        prn_page& p = page(index);
        p.set(column, static_cast<int>(row % form_length));
    }

    // The paper ends where the head rests; a page that the head only
    // touches with its top row has nothing on it and is not a page.
    void end_form() {
        if (form_used && y > 0) {
            const std::size_t last = form_page + static_cast<std::size_t>((y - 1) / form_length);
            page(past_limit(last) ? prn_page_limit - 1 : last);
        }
        form_page = job.pages.size();
        y = 0;
        form_used = false;
    }

    // ESC L nL nH and its column bytes, which start at `data`.
    void bit_image(const std::uint8_t* data, std::size_t available, std::size_t columns, std::size_t offset) {
        std::size_t present = std::min(columns, available);
        if (present < columns)
            prn_report(job, offset, "bit image cut short: " + std::to_string(present) + " of " +
                                        std::to_string(columns) + " column bytes");
        std::size_t past_margin = 0;
        for (std::size_t i = 0; i < present; ++i, ++x) {
            if (x >= form_width) {
                ++past_margin;
                continue;
            }
            for (int pin = 0; pin < 8; ++pin)
                if (data[i] & (0x80 >> pin)) strike(x, y + pin);
        }
        if (past_margin)
            prn_report(job, offset, "bit image runs " + std::to_string(past_margin) +
                                        " dots past the right margin; they are not printed");
        form_used = true;
    }
};

bool is_text(std::uint8_t c) { return (c >= 0x20 && c < 0x7F) || c >= 0xA0; }

}  // namespace

void prn_render_escp(const std::uint8_t* data, std::size_t size, prn_job& job) {
    escp_printer printer{job};
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t c = data[i];
        if (c == esc) {
            if (i + 1 >= size) {
                prn_report(job, i, "ESC at the end of the data");
                break;
            }
            std::uint8_t command = data[i + 1];
            if (command == 'A') {
                if (i + 2 >= size) {
                    prn_report(job, i, "ESC A without its spacing byte");
                    break;
                }
                int n = data[i + 2];
                if (n > widest_spacing)
                    prn_report(job, i, "ESC A " + std::to_string(n) + ": spacing above 85/72 inch, ignored");
                else
                    printer.spacing = n;
                i += 3;
            } else if (command == 'L') {
                if (i + 3 >= size) {
                    prn_report(job, i, "ESC L without its two count bytes");
                    break;
                }
                std::size_t columns = data[i + 2] + 256u * data[i + 3];
                std::size_t start = i + 4;
                printer.bit_image(data + start, size - start, columns, i);
                i = std::min(size, start + columns);
            } else if (command == '@') {
                printer.end_form();
                printer.spacing = default_spacing;
                printer.x = 0;
                i += 2;
            } else {
                prn_report(job, i, "unknown sequence " + prn_spell(data + i, 2));
                i += 2;
            }
        } else if (c == 0x0A) {   // LF
            printer.y += printer.spacing;
            printer.x = 0;
            printer.form_used = true;
            ++i;
        } else if (c == 0x0D) {   // CR
            printer.x = 0;
            ++i;
        } else if (c == 0x00) {   // NUL: ignored by the printer
            ++i;
        } else if (is_text(c)) {
            std::size_t start = i;
            while (i < size && is_text(data[i])) ++i;
            std::string sample(reinterpret_cast<const char*>(data + start), std::min<std::size_t>(i - start, 24));
            prn_report(job, start, "text is not rendered: " + std::to_string(i - start) + " bytes \"" + sample +
                                       (i - start > 24 ? "...\"" : "\""));
        } else {
            prn_report(job, i, "unknown control byte " + prn_spell(data + i, 1));
            ++i;
        }
    }
    printer.end_form();
}
