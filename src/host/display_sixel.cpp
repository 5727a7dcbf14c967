// Sixel display: encoder, the terminal query, and the backend.
#include "host/display_sixel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <vector>

#include "host/display_sample.h"
#include "host/terminal.h"
#include "platform/console.h"

namespace {

struct sixel_record {
    std::string out;            // reused between frames
    std::vector<std::uint8_t> scaled;
    bool cleared = false;
};

sixel_record sixel;

void append_run(std::string& out, int count, char ch) {
    if (count >= 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "!%d%c", count, ch);
        out += buf;
    } else {
        out.append(static_cast<std::size_t>(count), ch);
    }
}

long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The image's size: 4:3, the mode's width, reduced to fit above the status
// line when the terminal tells its size in pixels.
void output_size(const framebuffer_view& fb, int* w, int* h) {
    int box_w = fb.width, box_h = fb.width * 3 / 4;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0 && size.ws_row > 1) {
        const int row_px = size.ws_ypixel / size.ws_row;
        box_w = std::min<int>(box_w, size.ws_xpixel);
        box_h = std::min<int>(box_h, size.ws_ypixel - 2 * row_px);
    }
    display_fit_4_3(std::max(box_w, 8), std::max(box_h, 6), w, h);
}

void present() {
    const framebuffer_view fb = graphics_framebuffer();
    if (!fb.pixels) return;
    int w = 0, h = 0;
    output_size(fb, &w, &h);
    std::string& out = sixel.out;
    out.clear();
    if (!sixel.cleared) out += "\x1b[0m\x1b[2J";
    sixel.cleared = true;
    out += "\x1b[H";
    sixel_encode(fb, w, h, out);
    out += "\r\n\x1b[0m";
    out += graphics_status_text();
    out += "\x1b[K";
    terminal_write_picture(out.data(), out.size());
}

void show() {
    sixel.cleared = false;
    present();
}

// The text screen comes back: wipe the picture (and, on a sixel terminal,
// the image) so that nothing of it stays beside the 80 columns that the
// terminal adapter paints again.
void hide(bool) {
    sixel.cleared = false;
    terminal_wipe_picture();
}

void status_changed() { present(); }

const display_backend sixel_backend{
    .name = "sixel",
    .show = show,
    .hide = hide,
    .present = present,
    .poll = nullptr,
    .status_changed = status_changed,
    .poll_interval_ms = -1,
    .present_interval_ms = 250,   // a frame is tens of kilobytes on the terminal line
};

}  // namespace

void sixel_encode(const framebuffer_view& fb, int out_width, int out_height, std::string& out) {
    if (!fb.pixels || out_width <= 0 || out_height <= 0) return;
    // Reduce or enlarge first, so the band loop reads a plain image.
    std::vector<std::uint8_t>& img = sixel.scaled;
    img.resize(static_cast<std::size_t>(out_width) * static_cast<std::size_t>(out_height));
    for (int y = 0; y < out_height; ++y)
        for (int x = 0; x < out_width; ++x)
            img[static_cast<std::size_t>(y) * static_cast<std::size_t>(out_width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(display_sample(fb, x, y, out_width, out_height));

    char buf[64];
    // P2 = 1: pixels not painted keep the terminal's background; the raster
    // attributes give a 1:1 pixel shape and the size.
    std::snprintf(buf, sizeof buf, "\x1bP0;1;0q\"1;1;%d;%d", out_width, out_height);
    out += buf;
    const int colours = fb.colours == 2 ? 2 : 16;
    for (int i = 0; i < colours; ++i) {
        std::uint32_t rgb = graphics_palette_rgb(colours, i);
        // Colour registers take red, green and blue in percent.
        auto percent = [](std::uint32_t v) { return static_cast<int>(((v & 0xFF) * 100 + 127) / 255); };
        std::snprintf(buf, sizeof buf, "#%d;2;%d;%d;%d", i, percent(rgb >> 16), percent(rgb >> 8), percent(rgb));
        out += buf;
    }
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(out_width));
    for (int band = 0; band < out_height; band += 6) {
        bool used[16] = {};
        for (int k = 0; k < 6 && band + k < out_height; ++k)
            for (int x = 0; x < out_width; ++x) used[img[static_cast<std::size_t>(band + k) * static_cast<std::size_t>(out_width) + static_cast<std::size_t>(x)]] = true;
        bool first = true;
        for (int c = 0; c < colours; ++c) {
            if (!used[c]) continue;
            if (!first) out += '$';   // back to the band's start for the next colour
            first = false;
            std::snprintf(buf, sizeof buf, "#%d", c);
            out += buf;
            std::fill(bits.begin(), bits.end(), 0);
            for (int k = 0; k < 6 && band + k < out_height; ++k) {
                const std::uint8_t* row = img.data() + static_cast<std::size_t>(band + k) * static_cast<std::size_t>(out_width);
                for (int x = 0; x < out_width; ++x)
                    if (row[x] == c) bits[static_cast<std::size_t>(x)] |= static_cast<std::uint8_t>(1 << k);
            }
            // A sixel is 63 plus six bits, the band's top row in bit 0.
            int run = 0;
            char last = 0;
            for (int x = 0; x < out_width; ++x) {
                const char ch = static_cast<char>(63 + bits[static_cast<std::size_t>(x)]);
                if (run > 0 && ch != last) {
                    append_run(out, run, last);
                    run = 0;
                }
                last = ch;
                ++run;
            }
            if (run > 0 && last != 63) append_run(out, run, last);   // trailing blanks need not be sent
        }
        out += '-';   // next band
    }
    out += "\x1b\\";
}

bool sixel_terminal_supported(int timeout_ms) {
    if (!terminal_active()) return false;
    const int fd = terminal_input_fd();
    terminal_suspend();
    terminal_write_raw("\x1b[c", 3);
    // The answer is ESC [ ? Ps ; Ps ... c.
    char answer[128];
    std::size_t length = 0;
    bool in_answer = false, done = false;
    const long deadline = now_ms() + timeout_ms;
    while (!done) {
        const long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        unsigned char ch = 0;
        if (read(fd, &ch, 1) != 1) break;
        if (!in_answer) {
            if (ch == 0x1b) {
                in_answer = true;
                length = 0;
            } else if (ch >= 32 && ch < 127) {
                console_push_key(ch);   // typed ahead: keep it
            } else if (ch == '\r' || ch == 8 || ch == 9) {
                console_push_key(ch);
            }
            continue;
        }
        if (length + 1 < sizeof answer) answer[length++] = static_cast<char>(ch);
        if (ch == 'c') done = true;
    }
    terminal_resume();
    if (!done) return false;
    answer[length] = '\0';
    if (std::strncmp(answer, "[?", 2) != 0) return false;
    // Attribute 4 among the parameters after the device class.
    const char* p = answer + 2;
    bool first = true;
    while (*p && *p != 'c') {
        int value = 0;
        while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
        if (!first && value == 4) return true;
        first = false;
        if (*p == ';') ++p;
        else if (*p != 'c') ++p;
    }
    return false;
}

const display_backend& display_sixel_backend() { return sixel_backend; }
