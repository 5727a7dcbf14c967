// Braille rendition of the graphics screen on the terminal.
#include "host/display_text.h"

#include <algorithm>
#include <cstdio>

#include "host/display_sample.h"
#include "host/terminal.h"

namespace {

struct text_record {
    std::string out;
    bool cleared = false;
};

text_record text_display;

// SGR foreground of each PC colour: the PC's colour bits are blue 1,
// green 2, red 4 and intensity 8; ANSI's are red 1, green 2, blue 4, and
// bright colours are 90 to 97.
int ansi_foreground(int colours, int colour) {
    if (colours == 2) return 97;
    static constexpr int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return (colour & 8 ? 90 : 30) + base[colour & 7];
}

// Braille dot bits by position (column 0 or 1, row 0 to 3), as Unicode
// numbers the dots: 1 2 3 down the left, 4 5 6 down the right, 7 8 below.
constexpr int dot_bit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

void present() {
    const framebuffer_view fb = graphics_framebuffer();
    if (!fb.pixels) return;
    int columns = 80, rows = 25;
    terminal_size(&columns, &rows);
    std::string& out = text_display.out;
    out.clear();
    if (!text_display.cleared) out += "\x1b[0m\x1b[2J";
    text_display.cleared = true;
    text_render(fb, columns, rows, graphics_status_text(), out);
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

void text_render(const framebuffer_view& fb, int columns, int rows, const char* status, std::string& out) {
    if (!fb.pixels || columns < 1 || rows < 2) return;
    // A cell is about twice as tall as wide, so its 2 x 4 dots are square.
    int dots_w = 0, dots_h = 0;
    display_fit_4_3(columns * 2, (rows - 1) * 4, &dots_w, &dots_h);
    const int cells_w = (dots_w + 1) / 2, cells_h = (dots_h + 3) / 4;
    char buf[32];
    for (int cy = 0; cy < rows - 1; ++cy) {
        std::snprintf(buf, sizeof buf, "\x1b[%d;1H", cy + 1);
        out += buf;
        int current_fg = -1;
        for (int cx = 0; cx < cells_w && cy < cells_h; ++cx) {
            int bits = 0, count[16] = {};
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = cx * 2 + dx, y = cy * 4 + dy;
                    if (x >= dots_w || y >= dots_h) continue;
                    if (int c = display_sample(fb, x, y, dots_w, dots_h)) {
                        bits |= dot_bit[dy][dx];
                        ++count[c];
                    }
                }
            if (!bits) {
                out += ' ';
                continue;
            }
            const int colour = static_cast<int>(std::max_element(count, count + 16) - count);
            const int fg = ansi_foreground(fb.colours, colour);
            if (fg != current_fg) {
                std::snprintf(buf, sizeof buf, "\x1b[%dm", fg);
                out += buf;
                current_fg = fg;
            }
            // U+2800 + bits in UTF-8: E2, A0 + the top two bits, 80 + the rest.
            out += static_cast<char>(0xE2);
            out += static_cast<char>(0xA0 + (bits >> 6));
            out += static_cast<char>(0x80 + (bits & 0x3F));
        }
        out += "\x1b[0m\x1b[K";
    }
    std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[0m", rows);
    out += buf;
    out.append(status ? status : "", 0, static_cast<std::size_t>(columns > 1 ? columns - 1 : 0));
    out += "\x1b[K";
}

const display_backend& display_text_backend() { return text_backend; }
