// A real chart page on the terminal display, read back through libvterm as
// a terminal would show it: every text of the chart as characters at its
// place, only characters of the console font on the Linux console, and the
// traces' cells where the framebuffer's traces are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>
#include <vterm.h>

#include "host/display_text.h"
#include "plot_fixture.h"

namespace {

// A copy of the terminal's cells that outlives the libvterm instance. Both vectors are indexed by
// row, then column, with one entry per cell, so a position found in a row's string is also its
// screen column.
struct terminal_screen {
    int rows = 0, columns = 0;
    std::vector<std::u32string> text;   // per row
    std::vector<std::vector<int>> colour;   // libvterm's palette index of each cell's foreground, -1 default
    std::u32string row(int r) const { return text[static_cast<std::size_t>(r)]; }
};

// Plays the bytes into a fresh terminal of the given size and copies out what each cell then
// shows, so the tests judge the visible result and not the escape sequences that led to it.
terminal_screen read_back(const std::string& bytes, int rows, int columns) {
    VTerm* vt = vterm_new(rows, columns);
    // Set before any input, as the braille characters arrive as multi-byte UTF-8 and would
    // otherwise be taken byte by byte.
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    terminal_screen s;
    s.rows = rows, s.columns = columns;
    for (int r = 0; r < rows; ++r) {
        std::u32string line;
        std::vector<int> colours;
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            // An empty cell has 0 here; a space in its place keeps string index and column equal.
            line += cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
            int index = -1;
            // Bold on palette colours 0 to 7 counts as the bright colour 8 higher: bold 7 becomes
            // 15, the white the trace test looks for, while 12 stays 12. A default or RGB
            // foreground leaves -1.
            if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg))
                index = cell.fg.indexed.idx + (cell.attrs.bold && cell.fg.indexed.idx < 8 ? 8 : 0);
            colours.push_back(index);
        }
        s.text.push_back(line);
        s.colour.push_back(colours);
    }
    vterm_free(vt);
    return s;
}

// Widens byte by byte, which is right for ASCII alone.
std::u32string wide(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// The Unicode characters a PSF console font has glyphs for (its Unicode
// table), or an empty set when the font is not installed.
std::set<char32_t> console_font_characters(const char* path) {
    std::string command = std::string("gzip -dc ") + path + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string bytes;
    // c is an int so that a 0xFF byte, which both font formats use as a separator, is not mistaken
    // for EOF.
    for (int c; pipe && (c = std::fgetc(pipe)) != EOF;) bytes += static_cast<char>(c);
    if (pipe) pclose(pipe);
    std::set<char32_t> found;
    auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() > 4 && u8(0) == 0x36 && u8(1) == 0x04) {   // PSF1: 16-bit entries
        // Bit 0 of the mode byte selects 512 glyphs. The table follows the 4-byte header and the
        // bitmaps: 256 glyphs of 16 bytes put it at 4 + 4096 = 4100.
        const std::size_t glyphs = (u8(2) & 1) ? 512 : 256;
        for (std::size_t i = 4 + glyphs * u8(3); i + 1 < bytes.size(); i += 2) {
            const unsigned v = u8(i) | u8(i + 1) << 8;
            // 0xFFFF ends a glyph's list and 0xFFFE starts a sequence, so neither is a character.
            if (v < 0xFFFE) found.insert(v);
        }
    } else if (bytes.size() > 32 && u8(0) == 0x72 && u8(1) == 0xB5) {   // PSF2: UTF-8 entries
        auto word = [&](std::size_t at) { return u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24; };
        // The header gives its own size at 8, the glyph count at 16 and the bytes per glyph at 20.
        // A 32-byte header with 512 glyphs of 16 bytes puts the table at 8224.
        std::size_t i = word(8) + static_cast<std::size_t>(word(16)) * word(20);
        while (i < bytes.size()) {
            unsigned char b = u8(i);
            // 0xFE and 0xFF are the table's separators; they cannot occur in UTF-8.
            if (b >= 0xFE) { ++i; continue; }
            int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
            // The mask strips the length bits of the lead byte. For E2 96 88, extra is 2 and the
            // mask 0x0F, leaving 2; the loop below then makes 0x96 and 0x2588.
            char32_t v = extra == 0 ? b : b & (0x3F >> extra);
            for (int k = 1; k <= extra && i + k < bytes.size(); ++k) v = v << 6 | (u8(i + k) & 0x3F);
            found.insert(v);
            i += 1 + extra;
        }
    }
    return found;
}

// The tests share one path: draw_page renders an item through the real prompt, the key hook keeps
// the framebuffer and marks in page, and each test hands that copy to text_render and reads the
// output back.
class TextChartTest : public PlotTest {
protected:
    void SetUp() override {
        PlotTest::SetUp();
        std::snprintf(render.key_list, sizeof render.key_list, "%s", "\x1bsnl");
        std::snprintf(render.prompt_text, sizeof render.prompt_text, "%s", "ESC, S(elect), N(ext), L(ast)");
        std::snprintf(settings.logfile, sizeof settings.logfile, "%s", "r.log");
        // Together with the log name above, this gives the caption "File: r.log  (1 of 3)" that
        // the first test expects.
        log_index.item_count = 3;
        plot_begin();
    }
    // An item of two channels (1 and 3) with a wave on each and their labels, drawn up to
    // its prompt; P with the printer absent writes "Printer not ready".
    void draw_page() {
        std::vector<std::string> lines = {header(1, 1)};
        // 300 moments at rate 1 stay short of the full page at 400, so the first wait is the
        // prompt at the item's end. Channel 3 starts 30 lines late and still gets 270 samples,
        // more than the 180 its label waits for.
        for (int i = 0; i < 300; ++i) {
            if (i == 30) lines.push_back(header(2, 3));
            // Both amplitudes fit the signed byte that pair() packs.
            const int a = static_cast<int>(100 * std::sin(i / 19.0)), b = static_cast<int>(80 * std::cos(i / 17.0));
            lines.push_back(i < 30 ? "D " + pair(0, a) : "D " + pair(0, a) + pair(2, b));
        }
        lines.push_back(end_line(1));
        // The item ends when no channel is open, so both end lines are needed; otherwise the file
        // would end inside the item, with no caption and no prompt.
        lines.push_back(end_line(3));
        write_log("r.log", lines);
        printer_recorder.status = bios_printer_absent_status;
        on_key_wait = [] {
            // typing_pump stores its screen copy before calling the hook, so a size of 2 means the
            // second wait: P has been handled and its message is on the screen.
            if (key_wait_screens.size() == 2) {
                page.framebuffer.assign(graphics_framebuffer().pixels,
                                        graphics_framebuffer().pixels + graphics_framebuffer().width * graphics_framebuffer().height);
                page.marks = graphics_marks();
                page.texts.clear();
                page.rules.clear();
                for (int i = 0; i < page.marks.text_run_count; ++i) page.texts.push_back(page.marks.text_runs[i]);
                for (int i = 0; i < page.marks.rule_count; ++i) page.rules.push_back(page.marks.rules[i]);
                // The copied marks still point at the graphics layer's arrays. They are turned to
                // the kept vectors after the last push_back, since growth could move the elements.
                page.marks.text_runs = page.texts.data();
                page.marks.rules = page.rules.data();
            }
        };
        type_keys("p\x1b");
        std::FILE* file = dos::fopen("r.log", "rt");
        render_item(file, 1, 0);
        dos::fclose(file);
    }
    struct kept_page {
        std::vector<std::uint8_t> framebuffer;
        graphics_marks_view marks;
        std::vector<graphics_text_run> texts;
        std::vector<graphics_rule> rules;
    };
    // Static because on_key_wait is a plain function pointer, so its lambda can capture nothing.
    static inline kept_page page;
    // The view borrows page's pixels and holds until draw_page fills page again.
    framebuffer_view page_view() const {
        framebuffer_view v;
        v.width = 640, v.height = 480, v.colours = 16;
        v.pixels = page.framebuffer.data();
        return v;
    }
};

TEST_F(TextChartTest, EveryTextOfTheChartStandsAsCharactersAtItsPlace) {
    draw_page();
    ASSERT_FALSE(page.framebuffer.empty());
    // Listed from top to bottom, as the row check below relies on that order.
    const std::vector<std::string> expected = {"Halverin Tulsk fish counter", "0.0", "2.0", "4.0",
                                               "P(rint), ESC, S(elect), N(ext), L(ast)", "Printer not ready",
                                               "File: r.log  (1 of 3)"};
    for (int rows : {24, 25}) {
        for (text_cells cells : {text_cells::braille, text_cells::strokes}) {
            SCOPED_TRACE(rows);
            std::string out;
            text_render(page_view(), page.marks, 80, rows, cells, cells == text_cells::strokes, "status", out);
            const terminal_screen screen = read_back(out, rows, 80);
            // Each text on a row of its own, in the order they stand, and
            // the plain-font texts at their own column (8 pixels a cell).
            int last_row = -1;
            for (const std::string& text : expected) {
                int found_row = -1;
                std::size_t column = 0;
                // The last row is left out, as it holds the status text. The search stops before
                // another find can overwrite the column of the match.
                for (int r = 0; r < rows - 1 && found_row < 0; ++r)
                    if ((column = screen.row(r).find(wide(text))) != std::u32string::npos) found_row = r;
                ASSERT_GE(found_row, 0) << text;
                EXPECT_GE(found_row, last_row) << text;
                last_row = found_row;
                for (const graphics_text_run& run : page.texts)
                    if (text == run.text && run.size == 1) {
                        // Half a cell of tolerance covers rounding either way: a left edge at
                        // pixel 20 is 2.5 cells, so column 2 or 3 passes.
                        EXPECT_NEAR(static_cast<double>(column), run.left / 8.0, 0.5) << text;
                    }
            }
            // The labels of the traces, each whole on some row.
            int labels = 0;
            for (const graphics_text_run& run : page.texts) {
                // Labels begin with the header's four-digit number, here 0001 and 0002; rfind from
                // position 0 tests the prefix alone.
                if (std::string(run.text).rfind("000", 0) != 0) continue;
                ++labels;
                bool seen = false;
                for (int r = 0; r < rows - 1; ++r) seen = seen || screen.row(r).find(wide(run.text)) != std::u32string::npos;
                EXPECT_TRUE(seen) << run.text;
            }
            // Without this count the loop would also pass if no label had been drawn.
            EXPECT_EQ(labels, 2);
            EXPECT_EQ(screen.row(rows - 1).substr(0, 6), U"status");
        }
    }
}

TEST_F(TextChartTest, TheLinuxConsoleGetsOnlyCharactersOfItsFont) {
    draw_page();
    // Debian's default console font, and the smaller VGA set.
    for (const char* font : {"/usr/share/consolefonts/Lat15-Fixed16.psf.gz", "/usr/share/consolefonts/Lat15-VGA16.psf.gz"}) {
        const std::set<char32_t> has = console_font_characters(font);
        // A font that is not installed is skipped; the terminal name checks after the loop still
        // run.
        if (has.empty()) continue;
        SCOPED_TRACE(font);
        std::string out;
        text_render(page_view(), page.marks, 80, 24, text_cells_for_terminal("linux"), true, "", out);
        const terminal_screen screen = read_back(out, 24, 80);
        int outside = 0, strokes = 0;
        for (int r = 0; r < 24; ++r)
            for (char32_t ch : screen.row(r)) {
                if (!has.count(ch)) ++outside;
                if (std::u32string_view(U"'-_|/\\+").find(ch) != std::u32string_view::npos) ++strokes;
            }
        EXPECT_EQ(outside, 0);
        // A page without traces would also hold no foreign character, so enough strokes must be
        // there.
        EXPECT_GT(strokes, 200);
    }
    // The name must be "linux" itself or go on with a hyphen; "linuxish" and a null name get
    // braille.
    EXPECT_EQ(text_cells_for_terminal("linux"), text_cells::strokes);
    EXPECT_EQ(text_cells_for_terminal("linux-16color"), text_cells::strokes);
    EXPECT_EQ(text_cells_for_terminal("xterm-256color"), text_cells::braille);
    EXPECT_EQ(text_cells_for_terminal("linuxish"), text_cells::braille);
    EXPECT_EQ(text_cells_for_terminal(nullptr), text_cells::braille);
}

// The traces are white (the grid blue and yellow, the texts excluded): a
// cell should show white exactly where its pixels hold a trace pixel.
TEST_F(TextChartTest, TraceCellsFollowTheFramebuffersTraces) {
    draw_page();
    const framebuffer_view fb = page_view();
    auto in_text = [&](int x, int y) {
        for (const graphics_text_run& run : page.texts)
            if (x >= run.left && x < run.left + run.width && y >= run.top && y < run.top + run.height) return true;
        return false;
    };
    for (text_cells cells : {text_cells::braille, text_cells::strokes}) {
        const int rows = 24;
        std::string out;
        text_render(fb, page.marks, 80, rows, cells, cells == text_cells::strokes, "", out);
        const terminal_screen screen = read_back(out, rows, 80);
        // Tells which pixel rows each text row covers, so that both sides of the comparison look
        // at the same area.
        const text_layout layout = text_layout_for(fb, page.marks, 80, rows);
        int both = 0, only_framebuffer = 0, only_terminal = 0;
        for (int r = 0; r < rows - 1; ++r)
            for (int c = 0; c < 80; ++c) {
                bool trace = false;
                for (int y = layout.row_top[static_cast<std::size_t>(r)]; y < layout.row_bottom[static_cast<std::size_t>(r)]; ++y)
                    for (int x = c * 8; x < c * 8 + 8; ++x)
                        trace = trace || (fb.pixels[y * 640 + x] == 15 && !in_text(x, y));
                const char32_t ch = screen.row(r)[static_cast<std::size_t>(c)];
                // White alone is not enough: the character must also be a braille or stroke one,
                // which keeps white letters from counting as trace.
                const bool shown = screen.colour[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == 15 &&
                                   ((ch >= 0x2800 && ch <= 0x28FF) || std::u32string_view(U"'-_|/\\+").find(ch) != std::u32string_view::npos);
                both += trace && shown;
                only_framebuffer += trace && !shown;
                only_terminal += shown && !trace;
            }
        // Cells without a trace on either side are left out, as they would hide misses. With 291
        // agreeing, 5 missed and 4 extra, this is 291 / 300 = 0.97, which just passes.
        const double agreement = static_cast<double>(both) / (both + only_framebuffer + only_terminal);
        std::printf("trace cells (%s): %d agree, %d missed, %d extra: %.1f %%\n",
                    cells == text_cells::braille ? "braille" : "strokes", both, only_framebuffer, only_terminal,
                    100 * agreement);
        EXPECT_GT(both, 100);
        EXPECT_GE(agreement, 0.97);
    }
}

}  // namespace
