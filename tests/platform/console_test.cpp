/*
 * Checks the emulated text console through its cell buffer, cursor position and key queue. Each
 * test starts from a reset console with a default host, writes or queues keys, then reads the
 * result back with row_text or the cursor calls. Keys must be queued before a read, since no host
 * supplies more.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace {

// Rows count from 1, as in gotoxy, while the cell array counts from 0. Trailing blanks are
// dropped.
std::string row_text(int row) {
    std::string text;
    for (const auto& cell : console.cells[row - 1]) text += static_cast<char>(cell.ch);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct console_fixture : ::testing::Test {
    void SetUp() override {
        console_reset();
        console_set_host(console_host{});
    }
};

TEST_F(console_fixture, line_feed_only_moves_down_and_carriage_return_only_back) {
    // The line feed keeps column 3, so cd lands in columns 3 and 4; X then overwrites column 1 and
    // column 2 stays blank.
    cputs("ab\ncd\rX");
    EXPECT_EQ(row_text(1), "ab");
    EXPECT_EQ(row_text(2), "X cd");
    EXPECT_EQ(wherex(), 2);
    EXPECT_EQ(wherey(), 2);
}

TEST_F(console_fixture, wraps_at_column_80_and_scrolls_at_row_25) {
    // x and y fill columns 79 and 80; z wraps past row 25, which scrolls them up to row 24.
    gotoxy(79, 25);
    textattr(0x70);
    cputs("xyz");
    EXPECT_EQ(row_text(24).substr(78), "xy");
    EXPECT_EQ(row_text(25), "z");
    EXPECT_EQ(console.cells[24][0].attr, 0x70);
    EXPECT_EQ(wherey(), 25);
}

TEST_F(console_fixture, standard_output_newline_starts_a_line_at_column_1) {
    gotoxy(10, 3);
    out_printf("one\ntwo");
    EXPECT_EQ(row_text(3).substr(9), "one");
    EXPECT_EQ(row_text(4), "two");
}

TEST_F(console_fixture, highvideo_sets_intensity_and_normvideo_returns_to_normal) {
    textattr(7);
    highvideo();
    // Intensity is bit 8: 7 + 8 = 15.
    EXPECT_EQ(console.attr, 15);
    textattr(0x70);
    normvideo();
    EXPECT_EQ(console.attr, 7);
}

struct cgets_case {
    const char* name;
    std::vector<int> keys;
    // Counts the terminating zero, so 4 admits three characters.
    int maximum;
    std::string text;
    std::string echo;
};

TEST_F(console_fixture, cgets_editing) {
    const cgets_case cases[] = {
        {"plain", {'a', 'b', '\r'}, 10, "ab", "ab"},
        {"backspace erases", {'a', 'b', 8, 'c', '\r'}, 10, "ac", "ac"},
        {"left arrow erases", {'a', 'b', 0, 75, '\r'}, 10, "a", "a"},
        {"other extended keys ignored", {'a', 0, 77, 0, 59, '\r'}, 10, "a", "a"},
        {"beyond the maximum not taken", {'1', '2', '3', '4', '\r'}, 4, "123", "123"},
        {"backspace on empty line", {8, 'z', '\r'}, 4, "z", "z"},
    };
    for (const auto& c : cases) {
        console_reset();
        for (int k : c.keys) console_push_key(k);
        char buffer[64] = {};
        // cgets takes the maximum from byte 0 and returns the length in byte 1.
        buffer[0] = static_cast<char>(c.maximum);
        char* text = cgets(buffer);
        EXPECT_EQ(std::string(text), c.text) << c.name;
        EXPECT_EQ(buffer[1], static_cast<char>(c.text.size())) << c.name;
        EXPECT_EQ(row_text(1), c.echo) << c.name;
    }
}

TEST_F(console_fixture, getch_without_keys_and_without_host_fails_instead_of_hanging) {
    EXPECT_THROW(getch(), console_no_input);
}

TEST_F(console_fixture, gets_limits_the_line_to_its_buffer) {
    console_push_text("abcdefgh\r");
    // Four characters and the terminator fit.
    char buffer[5];
    in_gets(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "abcd");
    EXPECT_EQ(wherey(), 2);
}

}  // namespace
