/*
 * Queues keys on the in-memory console, runs show_main_menu or key_choice on them, and compares
 * the returned number and the screen left behind with literal tables. Keys go in before the call
 * because the menu waits until one of them answers it; the device message test instead pushes its
 * key from the host's pump, while the menu is waiting. The console, the settings and the
 * coprocessor type are global, so the fixture puts them back before each test. Exact cell checks
 * go through expect_text_at, while looser ones read whole rows with trailing blanks removed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "shell/main_menu.h"
#include "settings/settings.h"
#include "screen_text.h"

namespace {

// SetUp leaves menu_notice alone, so a test that sets it must clear it again. The empty
// console_host replaces the one an earlier test installed.
struct menu_fixture : ::testing::Test {
    void SetUp() override {
        console_reset();
        console_set_host(console_host{});
        settings_reset();
        dos::set_coprocessor_type(3);
    }
};

// Each text of the menu screen at its row, column and attribute.
struct placed_text {
    // Both count from 1, as wherex and wherey do, while console.cells counts from 0: row 24,
    // column 5 is cells[23][4].
    int row, column;
    unsigned char attr;
    const char* text;
};

void expect_text_at(const placed_text& p) {
    std::string text(p.text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const text_cell& cell = console.cells[p.row - 1][p.column - 1 + static_cast<int>(i)];
        EXPECT_EQ(cell.ch, static_cast<unsigned char>(text[i])) << "row " << p.row << " col " << p.column + i;
        EXPECT_EQ(cell.attr, p.attr) << "row " << p.row << " col " << p.column + i;
    }
}

TEST_F(menu_fixture, screen_cell_for_cell) {
    // None of these three is a default, so the status line on row 24 can only match if the menu
    // reads the live settings.
    settings.port = 2;
    settings.baud = 19200;
    settings.printer = 1;
    // The first four keys are no choice from 1 to 8 and must be passed over; a result of 7 shows
    // that the wait went on to the last key.
    console_push_key('a');
    console_push_key(27);
    console_push_key('0');
    console_push_key('9');
    console_push_key('7');
    EXPECT_EQ(show_main_menu(menu_texts, 8), 7);
    const placed_text expected[] = {
        {1, 5, 0x70, "Fish counter data logger "},
        {2, 5, 0x70, " Version 3.50  27-Oct-96 "},
        {3, 5, 0x70, "      QT470 counter      "},
        {2, 40, 7, "Maths coprocessor (80387)"},
        {3, 40, 7, "present and being used"},
        {6, 5, 7, "1 - Set baud rates for communication with counter"},
        {8, 5, 7, "2 - Record data from counter in a file"},
        {10, 5, 7, "3 - Plot/print data from a previously recorded file"},
        {12, 5, 7, "4 - Plot/print ALL data from a previously recorded file"},
        {14, 5, 7, "5 - Display summary of data being received from the counter"},
        {16, 5, 7, "6 - Enter dumb terminal mode - (view raw data from counter)"},
        {18, 5, 7, "7 - Show list of files in directory"},
        {20, 5, 7, "8 - Exit from the program"},
        {22, 5, 15, "Enter a number: "},
        {24, 5, 7, "Port: 2     Baud: 19200    Printer: HP Laserjet"},
    };
    for (const auto& p : expected) expect_text_at(p);
    // The banner block is 25 columns by 3 rows in reverse video; nothing else is.
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            // The table above checks only cells that hold text, so this pass finds stray
            // attributes elsewhere. The banner fills columns 5 to 29, and the 16 characters of the
            // prompt fill columns 5 to 20, its last blank included.
            bool banner = row <= 3 && column >= 5 && column < 30;
            bool prompt = row == 22 && column >= 5 && column < 21;
            unsigned char attr = console.cells[row - 1][column - 1].attr;
            if (banner) EXPECT_EQ(attr, 0x70);
            else if (prompt) EXPECT_EQ(attr, 15);
            else EXPECT_EQ(attr, 7) << row << "," << column;
        }
    EXPECT_EQ(wherex(), 21);
    EXPECT_EQ(wherey(), 22);
    EXPECT_EQ(screen_row(21), "");   // the chosen digit is not echoed
    EXPECT_EQ(screen_row(22), "    Enter a number:");
}

TEST_F(menu_fixture, coprocessor_lines_follow_the_type) {
    // For type 0 both texts are empty: the banner ends before column 40, so screen_row_from finds
    // the row too short and returns an empty string.
    struct { int fpu; const char* line2; const char* line3; } cases[] = {
        {0, "", ""},
        {1, "Maths coprocessor (8087)", "present and being used"},
        {2, "Maths coprocessor (80287)", "present and being used"},
        {3, "Maths coprocessor (80387)", "present and being used"},
        {7, "Maths coprocessor (80387)", "present and being used"},   // not a type: the default
    };
    for (const auto& c : cases) {
        dos::set_coprocessor_type(c.fpu);
        // Without a blank screen, text from the case before could satisfy this one.
        console_reset();
        console_push_key('1');
        show_main_menu(menu_texts, 8);
        EXPECT_EQ(screen_row_from(2, 40), c.line2) << c.fpu;
        EXPECT_EQ(screen_row_from(3, 40), c.line3) << c.fpu;
    }
}

TEST_F(menu_fixture, status_line_defaults) {
    console_push_key('8');
    EXPECT_EQ(show_main_menu(menu_texts, 8), 8);
    EXPECT_EQ(screen_row(24), "    Port: 1     Baud: 2400    Printer: Epson");
}

// A device message that changes while the menu waits is drawn again at
// once; the cursor stays behind the prompt and the rest of the screen as it was.
TEST_F(menu_fixture, the_device_message_follows_the_port_while_the_menu_waits) {
    // Static, like the counters below, because the lambdas capture nothing. The null in the middle
    // stands for a message that goes away.
    static const char* notices[] = {"COM1: /dev/ttyUSB0: locked by another program", nullptr,
                                    "COM1: /dev/ttyUSB0: No such file or directory"};
    static int pumps = 0;
    static std::string rows_seen[3];
    static int cursor_x[3], cursor_y[3];
    pumps = 0;
    // After the third pump the count is 3, and the menu may still ask once more before it takes
    // the key; the last message is then repeated.
    menu_notice = [] { return notices[pumps < 3 ? pumps : 2]; };
    console_host host;
    // Pump n first stores the row drawn for notices[n], then the count moves on and so changes the
    // message. An empty second row therefore proves that the old text was erased. The arrays hold
    // three entries, so the key pushed at the third pump has to end the wait.
    host.pump = [](int) {
        // Each wake-up of the wait: the state seen so far, then a change.
        rows_seen[pumps] = screen_row(25);
        cursor_x[pumps] = wherex();
        cursor_y[pumps] = wherey();
        if (++pumps == 3) console_push_key('7');
    };
    console_set_host(host);
    EXPECT_EQ(show_main_menu(menu_texts, 8), 7);
    menu_notice = nullptr;
    EXPECT_EQ(rows_seen[0], "    COM1: /dev/ttyUSB0: locked by another program");
    EXPECT_EQ(rows_seen[1], "");
    EXPECT_EQ(rows_seen[2], "    COM1: /dev/ttyUSB0: No such file or directory");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cursor_x[i], 21);
        EXPECT_EQ(cursor_y[i], 22);
    }
    EXPECT_EQ(screen_row(22), "    Enter a number:");
    EXPECT_EQ(console.cells[24][4].attr, 7);
}

TEST_F(menu_fixture, key_choice_answers) {
    // The result is the place of the key in "YN", counted from 1 and blind to case, and the echo
    // is the capital letter. Enter gives 0 and echoes nothing; other keys are skipped, as q, z and
    // 27 are before y.
    struct { const char* keys; int result; const char* echo; } cases[] = {
        {"y", 1, "Y"}, {"Y", 1, "Y"}, {"n", 2, "N"}, {"N", 2, "N"},
        {"\r", 0, ""}, {"qz\x1b" "y", 1, "Y"}, {"\0H" "n", 2, "N"},
    };
    for (const auto& c : cases) {
        console_reset();
        // A text that begins with a zero byte would measure as empty, so its length is given by
        // hand: zero, H and n make 3. Another such case must have three keys too.
        std::string keys(c.keys, c.keys[0] == '\0' ? 3 : std::char_traits<char>::length(c.keys));
        for (char k : keys) console_push_key(static_cast<unsigned char>(k));
        EXPECT_EQ(key_choice("YN"), c.result) << c.keys;
        EXPECT_EQ(screen_row(1), c.echo) << c.keys;
    }
}

}  // namespace
