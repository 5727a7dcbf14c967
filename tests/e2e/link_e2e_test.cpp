// The serial link's state as the built velk shows it while it runs: a
// counter line that goes away and comes back in each run that reads the
// line, and a port another program let go of while the menu waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <sys/file.h>

#include "test_support/counter_line.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string velk = std::string(VELK_BUILD_DIR) + "/velk";

// The line behind a fixed name, as an adapter under udev's name: pulled by
// closing the counter's end, plugged again as a new pty behind the name.
struct pluggable_line {
    std::string name;
    std::unique_ptr<counter_line> line = std::make_unique<counter_line>();
    explicit pluggable_line(const std::string& path) : name(path) { plug_in(); }
    void plug_in() {
        if (!line) line = std::make_unique<counter_line>();
        unlink(name.c_str());
        symlink(line->name, name.c_str());
    }
    void pull() {
        line.reset();
        unlink(name.c_str());
    }
};

bool row_matches(pty_session& s, int row, const std::string& pattern) {
    std::regex expected(pattern);
    return s.wait_for([&] { return std::regex_match(s.row(row), expected); }, 8000);
}

TEST(link_e2e, a_line_that_goes_away_and_comes_back_is_named_on_row_25_in_each_run) {
    struct run_case {
        const char* name;
        const char* key;
        const char* answer;   // typed once the run asks, or nullptr
        const char* running;  // shown once the run reads the line
    } cases[] = {
        {"display run", "5", nullptr, "Press ESC to stop displaying"},
        {"recording run", "2", "\r", "Press ESC to stop logging"},
        {"dumb terminal", "6", nullptr, "Press ESC to quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        std::string com1 = (dir.path / "ttyCOUNTER").string();
        pluggable_line line(com1);
        pty_session s({velk}, {"VELK_COM1=" + com1, "VELK_DISPLAY=none", "VELK_LPT1=/dev/null"}, dir.path.string());
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
        s.send(c.key);
        if (c.answer) {
            ASSERT_TRUE(s.wait_for_text("Enter new name for log file")) << s.screen_text();
            s.send(c.answer);
        }
        ASSERT_TRUE(s.wait_for_text(c.running)) << s.screen_text();
        line.pull();
        EXPECT_TRUE(row_matches(s, 25, "COM1 " + com1 + " lost at [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")) << s.screen_text();
        line.plug_in();
        EXPECT_TRUE(row_matches(s, 25, "COM1 " + com1 + " back at [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")) << s.screen_text();
        // The line works again: a header line reaches the run.
        line.line->send("S1 after the return\r");
        EXPECT_TRUE(s.wait_for_text("S1 after the return")) << s.screen_text();
        s.send("\x1b");
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
        if (c.answer) {
            // The log holds the line and nothing of the messages; the
            // default offered as VELK.LOG is created as velk.log.
            std::ifstream log(dir.path / "velk.log", std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "S1 after the return\r\n");
            EXPECT_FALSE(std::filesystem::exists(dir.path / "VELK.LOG"));
        }
    }
}

TEST(link_e2e, the_menu_shows_the_port_free_once_another_program_lets_go_of_it) {
    scratch_dir dir;
    counter_line line;
    int keep = open(line.name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    ASSERT_EQ(flock(keep, LOCK_EX), 0);
    pty_session s({velk}, {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none", "VELK_LPT1=/dev/null"},
                  dir.path.string());
    ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
    EXPECT_TRUE(row_matches(s, 25, "    COM1: " + std::string(line.name) + ": locked by another program")) << s.screen_text();
    close(keep);   // the other program lets go
    // The receiving thread tries again every second; the menu shows it at once.
    EXPECT_TRUE(row_matches(s, 25, "")) << s.screen_text();
    EXPECT_EQ(s.row(22), "    Enter a number:");
    s.send("8");
    ASSERT_TRUE(s.wait_for_text("Are you sure"));
    s.send("y");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
