// Shared set-up of the plotting tests: every stand-in in its start state in
// a scratch folder, pauses that take no time, a printer recorder, and small
// builders of counter lines and log files.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/bios_printer.h"
#include "plot/page_prompt.h"
#include "print/printer.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "plot/chart.h"
#include "plot/log_index.h"
#include "plot/render.h"
#include "plot/world.h"
#include "settings/settings.h"
#include "test_support/scratch_dir.h"
#include "test_support/program_state.h"

// Keys the user types: each is handed over only when the program waits for
// a key, one at a time, as a person types them (so that flushing typed-ahead
// input does not lose them). A wait with no key left fails the test instead
// of hanging. Negative values are extended keys (0, then the scan code).
inline std::deque<int> typed_keys;
inline void type_keys(const std::string& keys) {
    for (unsigned char c : keys) typed_keys.push_back(c);
}
inline void type_extended_key(int scan_code) { typed_keys.push_back(-scan_code); }
// The graphics screen each time the program waited for a key, while
// graphics were shown.
struct screen_copy {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
inline std::vector<screen_copy> key_wait_screens;
inline screen_copy copy_screen() {
    framebuffer_view view = graphics_framebuffer();
    screen_copy copy;
    copy.width = view.width, copy.height = view.height;
    copy.pixels.assign(view.pixels, view.pixels + view.width * view.height);
    return copy;
}
// Called at each wait before the key is handed over (a test's own hook).
inline void (*on_key_wait)() = nullptr;

inline void typing_pump(int timeout_ms) {
    if (timeout_ms == 0) return;
    if (graphics_is_shown()) key_wait_screens.push_back(copy_screen());
    if (on_key_wait) on_key_wait();
    if (typed_keys.empty()) throw console_no_input{};
    int key = typed_keys.front();
    typed_keys.pop_front();
    if (key < 0) {
        console_push_extended_key(-key);
    } else {
        console_push_key(key);
    }
}

class PlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        typed_keys.clear();
        key_wait_screens.clear();
        on_key_wait = nullptr;
        console_host host;
        host.pump = typing_pump;
        console_set_host(host);
        dos::clock_hooks hooks;
        hooks.pause_ms = [](int) {};
        dos::set_clock(hooks);
        bios_printer_use_recorder();
        render.printer = screen_printer{printer_ready, print_screen};   // as browse_log sets it
    }
    void TearDown() override {
        item_list_free(&log_index.item_list);
        closegraph();
        graphics_reset();
        bios_printer_reset();
        dos::set_clock({});
        console_set_host({});
    }
    scratch_dir dir;
};

// A header line of the counter's layout: "S NNNN HH:MM:SS +VVV Ch C K  LEN  "
// gives the channel digit at 24, the event mark at 26 and the dummy mark at
// 31. `event` puts "E" at 26; `mark31` is what stands at 31.
inline std::string header(int number, int channel, bool event = false, char mark31 = ' ') {
    char text[64];
    std::snprintf(text, sizeof text, "S %04d 08:00:01 +035 Ch %d %c  31%c ", number % 10000, channel,
                  event ? 'E' : ' ', mark31);
    return text;
}
inline std::string end_line(int channel) { return "F " + std::to_string(channel) + " 0001"; }

// A sample pair's two characters for channel c and value v: bits 5..4 of h
// the channel, the value's nibbles in bits 3..0 of h and l; the bits that
// carry nothing are set as printable characters need them.
inline std::string pair(int c, int v) {
    auto byte = static_cast<unsigned>(v) & 0xFF;
    std::string s;
    s += static_cast<char>(0x40 | (c << 4) | (byte >> 4));
    s += static_cast<char>(0x30 | (byte & 0x0F));
    return s;
}

// Writes lines, each followed by `ending`, and returns the file's bytes.
inline std::string write_log(const char* name, const std::vector<std::string>& lines, const char* ending = "\r\n") {
    std::string bytes;
    for (const auto& line : lines) bytes += line + ending;
    std::FILE* file = std::fopen(name, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return bytes;
}

// Open file descriptors of this process, to see that a file was closed.
inline int open_descriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}
