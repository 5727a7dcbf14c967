// velk-doc-menu: the main menu as velk draws it, written as a PNG for the
// README. The real menu code draws on the text console stand-in; when it
// waits for the choice, the 80x25 cells are drawn with the console font
// (8x8, each row doubled, as a VGA text screen's 8x16 cells) in the 16 PC
// colours and written with the snapshot writer. Built on request only:
//   cmake --build BUILD --target velk-doc-menu && BUILD/velk-doc-menu menu.png
#include <cstdio>
#include <vector>

#include "host/snapshot.h"
#include "platform/console.h"
#include "platform/console_state.h"
#include "platform/font8x8.h"
#include "shell/main_menu.h"

namespace {

const char* out_path = nullptr;
bool written = false;

void write_screen() {
    constexpr int cell_w = 8, cell_h = 16;
    constexpr int width = screen_columns * cell_w, height = screen_rows * cell_h;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < screen_rows; ++row)
        for (int column = 0; column < screen_columns; ++column) {
            const text_cell& cell = console.cells[row][column];
            const std::uint8_t fg = cell.attr & 15, bg = (cell.attr >> 4) & 7;
            for (int y = 0; y < cell_h; ++y) {
                const unsigned bits = font8x8[cell.ch][y / 2];
                for (int x = 0; x < cell_w; ++x)
                    pixels[static_cast<std::size_t>((row * cell_h + y) * width + column * cell_w + x)] =
                        (bits & (0x80u >> x)) ? fg : bg;
            }
        }
    framebuffer_view view;
    view.width = width;
    view.height = height;
    view.colours = 16;
    view.pixels = pixels.data();
    written = snapshot_write_png(out_path, view);
}

// The menu waits for a number: the screen is complete; 8 ends the wait.
void answer(int) { console_push_key('8'); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velk-doc-menu OUT.png\n");
        return 2;
    }
    out_path = argv[1];
    console_host host;
    host.pump = answer;
    host.before_key_wait = write_screen;
    console_set_host(host);
    show_main_menu(menu_texts, 8);
    if (!written) {
        std::fprintf(stderr, "velk-doc-menu: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}
