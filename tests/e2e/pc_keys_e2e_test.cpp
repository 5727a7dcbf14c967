// Small points where velk does as the PC does, on a pseudo-terminal: the
// folder's own entries in the listing, keys with Shift, Ctrl and Alt sent
// from the dumb terminal, a Tab from the counter, and Backspace in an
// answer that has wrapped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/counter_line.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

// Checks keyboard, listing and tab behaviour from both ends of the program: pty_session types keys
// and reads the screen, while counter_line plays the counter and shows which bytes reached the
// serial side. Tests that need no counter use quiet_env, whose COM1 path does not exist. Each test
// finishes with quit, which waits for the menu itself and so can follow directly on the last key.
const std::string velk = std::string(VELK_BUILD_DIR) + "/velk";
const std::vector<std::string> quiet_env = {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_LPT1=/dev/null"};

void quit(pty_session& s) {
    ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
    s.send("8");
    ASSERT_TRUE(s.wait_for_text("Are you sure"));
    s.send("y");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The bytes the counter's end receives, until `count` have come or the
// program has had five seconds.
std::string received(counter_line& line, pty_session& s, std::size_t count) {
    std::string bytes;
    // Reading inside the condition lets bytes gather over repeated calls until enough have come.
    // The inner loop stops when read has nothing to give, so line.master must be non-blocking, or
    // the time limit could not take effect. More than `count` bytes may be returned, which lets
    // the caller's comparison catch extra ones.
    s.wait_for([&] {
        char buffer[256];
        ssize_t n;
        while ((n = read(line.master, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes.size() >= count;
    });
    return bytes;
}

TEST(pc_keys_e2e, a_folder_s_own_entries_list_that_folder) {
    scratch_dir dir;
    std::ofstream("parent.log").close();
    std::filesystem::create_directory("station");
    std::ofstream("station/here.log").close();
    struct { const char* pattern; const char* heading; const char* listed; const char* not_listed; } cases[] = {
        {"..", "Directory listing of ..\\*.*", "parent.log", "here.log"},
        {".", "Directory listing of .\\*.*", "here.log", "parent.log"},
    };
    // The program starts inside station, so .. is the scratch folder with parent.log and . is
    // station with here.log. Each listing must leave out the other folder's file.
    pty_session s({velk}, quiet_env, (dir.path / "station").string());
    for (const auto& c : cases) {
        ASSERT_TRUE(s.wait_for_text("Enter a number:"));
        s.send("7");
        ASSERT_TRUE(s.wait_for_text("Enter pattern"));
        s.send(std::string(c.pattern) + "\r");
        ASSERT_TRUE(s.wait_for_text("Press SPACE to continue")) << s.screen_text();
        std::string screen = s.screen_text();
        EXPECT_NE(screen.find(c.heading), std::string::npos) << screen;
        EXPECT_NE(screen.find(c.listed), std::string::npos) << screen;
        EXPECT_EQ(screen.find(c.not_listed), std::string::npos) << screen;
        s.send(" ");
    }
    quit(s);
}

TEST(pc_keys_e2e, the_dumb_terminal_sends_modified_keys_as_the_pc_codes_and_shows_tabs_as_stops) {
    scratch_dir dir;
    counter_line line;
    pty_session s({velk}, {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none", "VELK_LPT1=/dev/null"},
                  dir.path.string());
    ASSERT_TRUE(s.wait_for_text("Enter a number:"));
    s.send("6");
    ASSERT_TRUE(s.wait_for_text("Press ESC to quit"));
    // In the escape sequences the number after the semicolon is the modifier: 2 for Shift, 5 for
    // Ctrl. The PC gives such keys as a zero byte and then a code, so the strings need an explicit
    // length of 2; without it they would end at the zero.
    struct { const char* name; const char* bytes; std::string codes; } keys[] = {
        {"Shift-F1", "\x1b[1;2P", std::string("\0\x54", 2)},
        {"Ctrl-F1", "\x1b[1;5P", std::string("\0\x5e", 2)},
        {"Ctrl-Left", "\x1b[1;5D", std::string("\0\x73", 2)},
        {"Alt-N", "\x1bn", std::string("\0\x31", 2)},
        {"a plain key", "A", "A"},
    };
    for (const auto& k : keys) {
        s.send(k.bytes);
        // Each key's bytes are collected before the next key is sent, so one key's code cannot be
        // taken for another's.
        EXPECT_EQ(received(line, s, k.codes.size()), k.codes) << k.name;
    }
    // Tab stops are 8 columns apart. After A the tab moves to column 9, leaving 7 blanks; after
    // 12345678 the cursor is already at column 9, so the tab goes on to column 17, leaving 8.
    line.send("A\tB\tC\r12345678\tD\r");
    ASSERT_TRUE(s.wait_for_text("D")) << s.screen_text();
    EXPECT_EQ(s.row(3), "A       B       C");
    EXPECT_EQ(s.row(4), "12345678        D");
    s.send("\x1b");   // a lone Escape leaves at once, and is not sent
    ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
    // A count of 0 is met at the first call, after one pass over whatever has arrived. The menu is
    // back by then, so an Escape passed on to the counter would show here.
    EXPECT_EQ(received(line, s, 0), "");
    quit(s);
}

TEST(pc_keys_e2e, backspace_takes_a_character_off_the_row_an_answer_wrapped_onto) {
    scratch_dir dir;
    pty_session s({velk}, quiet_env, dir.path.string());
    ASSERT_TRUE(s.wait_for_text("Enter a number:"));
    s.send("7");
    ASSERT_TRUE(s.wait_for_text("Enter pattern"));
    // The prompt takes 45 columns: 35 characters fill row 1, two more wrap.
    s.send(std::string(37, 'x'));
    ASSERT_TRUE(s.wait_for([&] { return s.row(2) == "xx"; })) << s.screen_text();
    // Two deletions clear the wrapped characters from row 2, and the third has to step back to row
    // 1, leaving 34 of its 35.
    s.send("\x7f\x7f\x7f");
    ASSERT_TRUE(s.wait_for([&] { return s.row(2).empty(); })) << s.screen_text();
    EXPECT_EQ(s.row(1), "Enter pattern for files, or RETURN for *.* : " + std::string(34, 'x'));
    s.send("y");
    // The prompt's 45 columns and 34 characters make 79, so the y belongs in column 80, the last
    // of row 1, and must not start row 2.
    ASSERT_TRUE(s.wait_for([&] { return s.row(1).back() == 'y'; })) << s.screen_text();
    s.send("\r");
    // The scratch folder is empty, so the edited answer, taken as a pattern, can match nothing.
    ASSERT_TRUE(s.wait_for_text("No files found")) << s.screen_text();
    s.send(" ");
    quit(s);
}

}  // namespace
