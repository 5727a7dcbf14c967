// The graphics screen as characters on the terminal: texts where they
// stand, lines and traces in braille or block elements.
#include "host/display_text.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/terminal.h"
#include "platform/cp437.h"

namespace {

struct text_record {
    std::string out;
    bool cleared = false;
};

text_record text_display;

// What a framebuffer pixel is, for the cell it falls into.
enum pixel_class : unsigned char { blank = 0, grid = 1, trace = 2, ignored = 3 };

struct placed_run {
    int index = 0;    // in the marks
    int top = 0, bottom = 0;   // pixel rows, bottom excluded
    int first_column = 0, length = 0;
    int layer = 0;
};

// The columns a run's characters take: a run of the plain font starts at
// its own column; a larger one is set in plain cells about its centre.
void run_columns(const graphics_text_run& run, int width, int columns, int* first, int* length) {
    *length = static_cast<int>(std::strlen(run.text));
    if (run.size == 1 && !run.vertical) {
        *first = (run.left * columns + width / 2) / width;
    } else {
        const int centre = (run.left + run.width / 2) * columns / width;
        *first = centre - *length / 2;
    }
}

bool columns_overlap(const placed_run& a, const placed_run& b) {
    return a.first_column < b.first_column + b.length && b.first_column < a.first_column + a.length;
}

bool rows_hold_pixels(const framebuffer_view& fb, int top, int bottom) {
    const int mask = fb.colours - 1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < fb.width; ++x)
            if (fb.pixels[y * fb.width + x] & mask) return true;
    return false;
}

// The texts' rows: runs whose pixel rows overlap form a band; within a band
// runs that share columns go on rows (layers) of their own.
struct band {
    int top = 0, bottom = 0, layers = 1;
};

struct layout_work {
    text_layout layout;
    std::vector<placed_run> runs;   // with the terminal row of each in `layer` after place()
};

void split_rows(text_layout& layout, int top, int bottom, int count) {
    for (int i = 0; i < count; ++i) {
        layout.row_top.push_back(top + (bottom - top) * i / count);
        layout.row_bottom.push_back(top + (bottom - top) * (i + 1) / count);
    }
}

layout_work build_layout(const framebuffer_view& fb, const graphics_marks_view& marks, int columns, int rows) {
    layout_work work;
    text_layout& layout = work.layout;
    layout.columns = std::min(columns, 80);
    const int picture_rows = rows - 1;
    if (!fb.pixels || layout.columns < 1 || picture_rows < 1) return work;

    for (int i = 0; i < marks.text_run_count; ++i) {
        const graphics_text_run& run = marks.text_runs[i];
        placed_run p;
        p.index = i;
        p.top = std::max(run.top, 0);
        p.bottom = std::min(run.top + run.height, fb.height);
        if (p.top >= p.bottom || run.left >= fb.width || run.left + run.width <= 0) continue;
        run_columns(run, fb.width, layout.columns, &p.first_column, &p.length);
        work.runs.push_back(p);
    }
    std::stable_sort(work.runs.begin(), work.runs.end(),
                     [](const placed_run& a, const placed_run& b) { return a.top < b.top; });
    std::vector<band> bands;
    std::vector<int> band_of(work.runs.size());
    for (std::size_t i = 0; i < work.runs.size(); ++i) {
        placed_run& p = work.runs[i];
        if (bands.empty() || p.top >= bands.back().bottom) bands.push_back({p.top, p.bottom, 1});
        band& b = bands.back();
        b.bottom = std::max(b.bottom, p.bottom);
        band_of[i] = static_cast<int>(bands.size()) - 1;
        // The first layer of the band whose runs leave this one's columns free.
        p.layer = 0;
        for (bool clash = true; clash; ) {
            clash = false;
            for (std::size_t j = 0; j < i; ++j)
                if (band_of[j] == band_of[i] && work.runs[j].layer == p.layer && columns_overlap(work.runs[j], p)) {
                    clash = true;
                    ++p.layer;
                    break;
                }
        }
        b.layers = std::max(b.layers, p.layer + 1);
    }
    int text_rows = 0;
    for (const band& b : bands) text_rows += b.layers;
    // Too many texts for the rows: one row a band, later texts over earlier.
    if (text_rows > picture_rows / 2) {
        for (band& b : bands) b.layers = 1;
        for (placed_run& p : work.runs) p.layer = 0;
        text_rows = static_cast<int>(bands.size());
    }
    if (text_rows > picture_rows) bands.clear();   // then the rows are spread evenly

    // The pictures between the bands share the other rows by their heights;
    // spans without a lit pixel get none.
    struct span {
        int top, bottom, rows = 0;
        int band = -1;
    };
    std::vector<span> spans;
    int y = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        if (bands[b].top > y) spans.push_back({y, bands[b].top});
        spans.push_back({bands[b].top, bands[b].bottom, bands[b].layers, static_cast<int>(b)});
        y = bands[b].bottom;
    }
    if (y < fb.height) spans.push_back({y, fb.height});
    int picture_height = 0;
    for (span& s : spans)
        if (s.band < 0 && rows_hold_pixels(fb, s.top, s.bottom)) picture_height += s.bottom - s.top;
    const int free_rows = picture_rows - (bands.empty() ? 0 : text_rows);
    int given = 0;
    std::vector<std::pair<long, std::size_t>> remainders;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        span& s = spans[i];
        if (s.band >= 0 || picture_height == 0 || !rows_hold_pixels(fb, s.top, s.bottom)) continue;
        const long share = static_cast<long>(s.bottom - s.top) * free_rows;
        s.rows = static_cast<int>(share / picture_height);
        given += s.rows;
        remainders.push_back({share % picture_height, i});
    }
    // Rows left over go to the spans with the largest part of a row left,
    // when that is at least half a row (a strip of frame between two texts
    // gets none), and the rest to the tallest span.
    std::stable_sort(remainders.begin(), remainders.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < remainders.size() && given < free_rows; ++i) {
        if (remainders[i].first * 2 < picture_height) break;
        ++spans[remainders[i].second].rows;
        ++given;
    }
    if (given < free_rows && !remainders.empty()) {
        span* tallest = nullptr;
        for (const auto& r : remainders)
            if (!tallest || spans[r.second].bottom - spans[r.second].top > tallest->bottom - tallest->top)
                tallest = &spans[r.second];
        tallest->rows += free_rows - given;
    }

    std::vector<int> band_first_row(bands.size());
    int pending_top = -1;   // pixel rows of a span without rows go to a neighbour
    for (const span& s : spans) {
        if (s.rows == 0) {
            if (!layout.row_bottom.empty()) layout.row_bottom.back() = s.bottom;
            else pending_top = s.top;
            continue;
        }
        if (s.band >= 0) band_first_row[static_cast<std::size_t>(s.band)] = static_cast<int>(layout.row_top.size());
        split_rows(layout, pending_top >= 0 ? pending_top : s.top, s.bottom, s.rows);
        pending_top = -1;
    }
    if (layout.row_top.empty()) split_rows(layout, 0, fb.height, std::min(picture_rows, fb.height));
    while (static_cast<int>(layout.row_top.size()) < picture_rows) {   // blank rows below the picture
        layout.row_top.push_back(fb.height);
        layout.row_bottom.push_back(fb.height);
    }
    for (std::size_t i = 0; i < work.runs.size(); ++i) {
        placed_run& p = work.runs[i];
        if (bands.empty())
            p.layer = layout.row_of_pixel((p.top + p.bottom) / 2);
        else
            p.layer = band_first_row[static_cast<std::size_t>(band_of[i])] + p.layer;
    }
    return work;
}

// A rule drawn with a sparse pattern (a dotted line) with another parallel
// rule less than two sub-cells (dots or half blocks) away: the cells are
// too coarse to show it apart from its neighbours.
bool too_dense(const graphics_rule& rule, const graphics_marks_view& marks, const text_layout& layout,
               const framebuffer_view& fb, int sub_x, int sub_y) {
    if (std::popcount(rule.pattern) > 8) return false;
    const bool horizontal = rule.y1 == rule.y2;
    auto sub_index = [&](int x, int y) {
        if (horizontal) {
            const int r = layout.row_of_pixel(y);
            if (r < 0) return -10;
            const int h = std::max(1, layout.row_bottom[static_cast<std::size_t>(r)] - layout.row_top[static_cast<std::size_t>(r)]);
            return r * sub_y + (y - layout.row_top[static_cast<std::size_t>(r)]) * sub_y / h;
        }
        return x * layout.columns * sub_x / fb.width;
    };
    const int mine = sub_index(rule.x1, rule.y1);
    for (int i = 0; i < marks.rule_count; ++i) {
        const graphics_rule& other = marks.rules[i];
        if (&other == &rule || (other.y1 == other.y2) != horizontal) continue;
        const bool beside = horizontal ? other.x1 <= rule.x2 && rule.x1 <= other.x2 : other.y1 <= rule.y2 && rule.y1 <= other.y2;
        if (beside && std::abs(sub_index(other.x1, other.y1) - mine) <= 2) return true;
    }
    return false;
}

std::vector<unsigned char> classify(const framebuffer_view& fb, const graphics_marks_view& marks,
                                    const text_layout& layout, int sub_x, int sub_y) {
    std::vector<unsigned char> kind(static_cast<std::size_t>(fb.width) * static_cast<std::size_t>(fb.height));
    const int mask = fb.colours - 1;
    for (std::size_t i = 0; i < kind.size(); ++i) kind[i] = (fb.pixels[i] & mask) ? trace : blank;
    for (int i = 0; i < marks.rule_count; ++i) {
        const graphics_rule& rule = marks.rules[i];
        const unsigned char as = too_dense(rule, marks, layout, fb, sub_x, sub_y) ? ignored : grid;
        for (int y = std::max(rule.y1, 0); y <= rule.y2 && y < fb.height; ++y)
            for (int x = std::max(rule.x1, 0); x <= rule.x2 && x < fb.width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(fb.width) + static_cast<std::size_t>(x);
                if (kind[at] != blank && (fb.pixels[at] & mask) == (rule.colour & mask)) kind[at] = as;
            }
    }
    // A text's pixels show as its characters, not as dots.
    for (int i = 0; i < marks.text_run_count; ++i) {
        const graphics_text_run& run = marks.text_runs[i];
        for (int y = std::max(run.top, 0); y < run.top + run.height && y < fb.height; ++y)
            for (int x = std::max(run.left, 0); x < run.left + run.width && x < fb.width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(fb.width) + static_cast<std::size_t>(x);
                if (kind[at] != blank) kind[at] = ignored;
            }
    }
    return kind;
}

// SGR foreground of each PC colour: the PC's colour bits are blue 1,
// green 2, red 4 and intensity 8; ANSI's are red 1, green 2, blue 4. Bright
// colours are 90 to 97, or bold on the Linux console.
void append_colour(std::string& out, int colours, int colour, bool bold_for_bright) {
    if (colours == 2) colour = 15;
    static constexpr int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    char buf[24];
    if (bold_for_bright)
        std::snprintf(buf, sizeof buf, "\x1b[0;%s3%dm", colour & 8 ? "1;" : "", base[colour & 7]);
    else
        std::snprintf(buf, sizeof buf, "\x1b[%dm", (colour & 8 ? 90 : 30) + base[colour & 7]);
    out += buf;
}

void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Braille dot bits by position (column 0 or 1, row 0 to 3), as Unicode
// numbers the dots: 1 2 3 down the left, 4 5 6 down the right, 7 8 below.
constexpr int dot_bit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

// The stroke for the lit sixths of a cell (2 across, 3 down; bit
// row * 2 + column): a line in one row is ' - or _, in one column |, a
// slope \ or /, grid lines that cross +. Every console font has these.
unsigned stroke_for(int bits, bool grid_lines) {
    if (!bits) return ' ';
    int first_row = -1, last_row = -1, columns = 0;
    for (int row = 0; row < 3; ++row)
        if (bits >> (row * 2) & 3) {
            if (first_row < 0) first_row = row;
            last_row = row;
            columns |= bits >> (row * 2) & 3;
        }
    if (first_row == last_row) return first_row == 0 ? '\'' : first_row == 1 ? '-' : '_';
    if (columns != 3) return '|';
    // The grid's lines are straight: a row lit across and more rows lit
    // are a crossing.
    if (grid_lines)
        for (int row = first_row; row <= last_row; ++row)
            if ((bits >> (row * 2) & 3) == 3) return '+';
    auto centre = [&](int row) {
        const int lit = bits >> (row * 2) & 3;
        return lit == 1 ? 0 : lit == 2 ? 2 : 1;
    };
    const int top = centre(first_row), bottom = centre(last_row);
    return top < bottom ? '\\' : top > bottom ? '/' : '+';
}

struct cell {
    unsigned code = ' ';
    int colour = -1;   // -1: no colour (a blank)
};

}  // namespace

int text_layout::row_of_pixel(int y) const {
    for (std::size_t r = 0; r < row_top.size(); ++r)
        if (y >= row_top[r] && y < row_bottom[r]) return static_cast<int>(r);
    return -1;
}

text_cells text_cells_for_terminal(const char* term) {
    return term && std::strncmp(term, "linux", 5) == 0 && (term[5] == '\0' || term[5] == '-') ? text_cells::strokes
                                                                                              : text_cells::braille;
}

text_layout text_layout_for(const framebuffer_view& fb, const graphics_marks_view& marks, int columns, int rows) {
    return build_layout(fb, marks, columns, rows).layout;
}

void text_render(const framebuffer_view& fb, const graphics_marks_view& marks, int columns, int rows, text_cells cells,
                 bool bold_for_bright, const char* status, std::string& out) {
    if (!fb.pixels || columns < 1 || rows < 2) return;
    const layout_work work = build_layout(fb, marks, columns, rows);
    const text_layout& layout = work.layout;
    const int sub_x = 2, sub_y = cells == text_cells::braille ? 4 : 3;
    const std::vector<unsigned char> kind = classify(fb, marks, layout, sub_x, sub_y);
    const int mask = fb.colours - 1;
    const int picture_rows = static_cast<int>(layout.row_top.size());
    std::vector<cell> screen(static_cast<std::size_t>(picture_rows * layout.columns));

    for (int r = 0; r < picture_rows; ++r) {
        const int y0 = layout.row_top[static_cast<std::size_t>(r)], y1 = layout.row_bottom[static_cast<std::size_t>(r)];
        if (y0 >= y1) continue;
        for (int c = 0; c < layout.columns; ++c) {
            const int x0 = layout.column_left(c, fb.width), x1 = layout.column_left(c + 1, fb.width);
            int traces = 0;
            for (int y = y0; y < y1 && !traces; ++y)
                for (int x = x0; x < x1; ++x)
                    if (kind[static_cast<std::size_t>(y * fb.width + x)] == trace) {
                        traces = 1;
                        break;
                    }
            const unsigned char shown = traces ? trace : grid;
            int bits = 0, count[16] = {};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y * fb.width + x);
                    if (kind[at] != shown) continue;
                    const int sx = (x - x0) * sub_x / (x1 - x0), sy = (y - y0) * sub_y / (y1 - y0);
                    bits |= cells == text_cells::braille ? dot_bit[sy][sx] : 1 << (sy * 2 + sx);
                    ++count[fb.pixels[at] & mask];
                }
            if (!bits) continue;
            cell& out_cell = screen[static_cast<std::size_t>(r * layout.columns + c)];
            out_cell.colour = static_cast<int>(std::max_element(count, count + 16) - count);
            out_cell.code = cells == text_cells::braille ? 0x2800u + static_cast<unsigned>(bits) : stroke_for(bits, !traces);
        }
    }
    // The texts over the pictures, in drawing order.
    std::vector<placed_run> in_order = work.runs;
    std::stable_sort(in_order.begin(), in_order.end(), [](const placed_run& a, const placed_run& b) { return a.index < b.index; });
    for (const placed_run& p : in_order) {
        if (p.layer < 0 || p.layer >= picture_rows) continue;
        const graphics_text_run& run = marks.text_runs[p.index];
        for (int i = 0; i < p.length; ++i) {
            const int c = p.first_column + i;
            if (c < 0 || c >= layout.columns) continue;
            cell& out_cell = screen[static_cast<std::size_t>(p.layer * layout.columns + c)];
            const auto byte = static_cast<unsigned char>(run.text[i]);
            out_cell.code = byte == ' ' ? ' ' : static_cast<unsigned>(cp437_to_unicode[byte]);
            out_cell.colour = byte == ' ' ? -1 : run.colour & mask;
        }
    }

    char buf[32];
    for (int r = 0; r < picture_rows && r < rows - 1; ++r) {
        // The row is wiped first: an erase after a character in the last
        // column would take that character too.
        std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[0m\x1b[K", r + 1);
        out += buf;
        int current = -1;
        for (int c = 0; c < layout.columns; ++c) {
            const cell& k = screen[static_cast<std::size_t>(r * layout.columns + c)];
            if (k.colour >= 0 && k.colour != current) {
                append_colour(out, fb.colours, k.colour, bold_for_bright);
                current = k.colour;
            }
            append_utf8(out, k.code);
        }
        out += "\x1b[0m";
    }
    std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[0m", rows);
    out += buf;
    out.append(status ? status : "", 0, static_cast<std::size_t>(columns > 1 ? columns - 1 : 0));
    out += "\x1b[K";
}

namespace {

void present() {
    const framebuffer_view fb = graphics_framebuffer();
    if (!fb.pixels) return;
    int columns = 80, rows = 25;
    terminal_size(&columns, &rows);
    std::string& out = text_display.out;
    out.clear();
    if (!text_display.cleared) out += "\x1b[0m\x1b[2J";
    text_display.cleared = true;
    const text_cells cells = text_cells_for_terminal(std::getenv("TERM"));
    text_render(fb, graphics_marks(), columns, rows, cells, cells == text_cells::strokes, graphics_status_text(), out);
    terminal_write_picture(out.data(), out.size());
}

void show() {
    text_display.cleared = false;
    present();
}

// The text screen comes back: wipe the picture (and, on a sixel terminal,
// the image) so that nothing of it stays beside the 80 columns that the
// terminal adapter paints again.
void hide(bool) {
    text_display.cleared = false;
    terminal_wipe_picture();
}

void status_changed() { present(); }

const display_backend text_backend{
    .name = "text",
    .show = show,
    .hide = hide,
    .present = present,
    .poll = nullptr,
    .status_changed = status_changed,
    .poll_interval_ms = -1,
    .present_interval_ms = 100,
};

}  // namespace

const display_backend& display_text_backend() { return text_backend; }
