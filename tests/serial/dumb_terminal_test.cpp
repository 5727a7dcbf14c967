// The dumb terminal: the counter's bytes on the screen as they come, keys to
// the counter as raw bytes, Escape to leave.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/console_state.h"
#include "serial/dumb_terminal.h"
#include "serial_fixture.h"
#include "shell/screen_text.h"

namespace {

// A console host that types the scripted keys only when the terminal has
// nothing left to do and blocks (pump with no time limit), and counts
// those blocks.
struct scripted_keys {
    static std::deque<int> keys;
    static int blocks;
    static void pump(int timeout_ms) {
        if (timeout_ms >= 0) return;   // kbhit's poll: nothing typed yet
        ++blocks;
        if (keys.empty()) throw console_no_input{};
        console_push_key(keys.front());
        keys.pop_front();
    }
};
std::deque<int> scripted_keys::keys;
int scripted_keys::blocks = 0;

struct terminal_fixture : serial_fixture {
    void SetUp() override {
        serial_fixture::SetUp();
        link_open(1);
        fake_device_take(fake[0]);
        scripted_keys::keys.clear();
        scripted_keys::blocks = 0;
        console_host host;
        host.pump = scripted_keys::pump;
        console_set_host(host);
    }
};

TEST_F(terminal_fixture, lines_ending_in_cr_or_cr_lf_take_one_row_each) {
    deliver(0, "S 0001 08:00:00\rD @3A4\r\nF 1 0001\r");
    scripted_keys::keys = {27};
    dumb_terminal();
    EXPECT_EQ(screen_row(1), "Press ESC to quit");
    EXPECT_EQ(screen_row(2), "");
    EXPECT_EQ(screen_row(3), "S 0001 08:00:00");
    EXPECT_EQ(screen_row(4), "D @3A4");
    EXPECT_EQ(screen_row(5), "F 1 0001");
    EXPECT_EQ(wherey(), 6);
    EXPECT_TRUE(fake_device_take(fake[0]).empty());   // the Escape is not sent
}

TEST_F(terminal_fixture, keys_go_to_the_counter_as_single_bytes) {
    scripted_keys::keys = {'A', 13, 0, 59, 27};
    dumb_terminal();
    EXPECT_EQ(fake_device_take(fake[0]), (std::vector<std::string>{"send 41", "send 0D", "send 00", "send 3B"}));
}

TEST_F(terminal_fixture, bytes_arriving_while_it_waits_are_shown_before_the_next_key) {
    // The first block delivers a line instead of a key; the terminal wakes
    // for it, shows it, and blocks again for the Escape.
    console_host host;
    host.pump = [](int timeout_ms) {
        if (timeout_ms >= 0) return;
        if (++scripted_keys::blocks == 1) {
            deliver(0, "D late\r");
            return;
        }
        EXPECT_EQ(screen_row(3), "D late");
        console_push_key(27);
    };
    console_set_host(host);
    dumb_terminal();
    EXPECT_EQ(scripted_keys::blocks, 2);
}

TEST_F(terminal_fixture, entering_shows_what_the_ring_collected_meanwhile) {
    std::string waiting;
    for (int i = 0; i < 30; ++i) waiting += "D " + std::to_string(i) + "\r";
    deliver(0, waiting);
    scripted_keys::keys = {27};
    dumb_terminal();
    // 30 lines on a 25-row screen: the last ones stay, scrolled up.
    EXPECT_EQ(screen_row(24), "D 29");
    EXPECT_EQ(screen_row(1), "D 6");
}

TEST_F(terminal_fixture, a_transmitter_that_never_frees_costs_each_key_nine_ticks) {
    fake_clock::install(1000);
    fake[0].transmitter_free = false;
    scripted_keys::keys = {'A', 'B', 27};
    dumb_terminal();
    EXPECT_EQ(fake_clock::idles.load(), 18);
    EXPECT_TRUE(fake_device_take(fake[0]).empty());
}

}  // namespace
