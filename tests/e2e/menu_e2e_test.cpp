// The built velk on a pseudo-terminal, read as a user sees it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support/counter_line.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

// Runs the built program on a pseudo-terminal and compares the painted rows, some colours and the
// exit code with what a user should see. A test first makes its scratch_dir, then any files the
// program should find, and only then the pty_session, because the program reads its settings as it
// starts. From there keys and waits alternate: the next key goes out only once the prompt it
// answers is on the screen. Most runs end through quit, so a session that hangs or fails on the
// way out fails the test too.
const std::string velk = std::string(VELK_BUILD_DIR) + "/velk";
// The COM1 path does not exist, so these runs cannot touch a real serial port, and whatever is
// printed is thrown away.
const std::vector<std::string> quiet_env = {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_LPT1=/dev/null"};

// The name is relative, so the test must already hold its scratch_dir. Binary mode keeps each \n
// as one byte. A failed ASSERT here returns from this helper only; the calling test runs on.
void write_file(const char* name, const char* text) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// The menu must already be on the screen, because the 8 is sent without waiting for it.
void quit(pty_session& s) {
    s.send("8");
    ASSERT_TRUE(s.wait_for_text("Are you sure you want to quit? (Y/N)"));
    s.send("y");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(velk_e2e, menu_as_the_user_sees_it_then_quit) {
    scratch_dir dir;
    pty_session s({velk}, quiet_env, dir.path.string());
    // The prompt and the status line under it: the whole screen is painted.
    ASSERT_TRUE(s.wait_for([&] {
        return s.row(22) == "    Enter a number:" && s.row(24) == "    Port: 1     Baud: 2400    Printer: Epson";
    })) << s.screen_text();
    EXPECT_EQ(s.row(1), "    Fish counter data logger");
    EXPECT_EQ(s.row(2), "     Version 3.50  27-Oct-96           Maths coprocessor (80387)");
    EXPECT_EQ(s.row(6), "    1 - Set baud rates for communication with counter");
    EXPECT_EQ(s.row(20), "    8 - Exit from the program");
    EXPECT_EQ(s.row(22), "    Enter a number:");
    EXPECT_EQ(s.row(24), "    Port: 1     Baud: 2400    Printer: Epson");
    // Rows and columns count from 1: four spaces lead the title, so column 5 holds its first
    // letter. These are PC text attributes: 0x70 is black on grey, 0x07 grey on black, 0x0F bright
    // white. The reversed block ends at column 29 of row 3, so column 30 is plain again.
    EXPECT_EQ(s.attribute(1, 5), 0x70);
    EXPECT_EQ(s.attribute(3, 29), 0x70);
    EXPECT_EQ(s.attribute(3, 30), 0x07);
    EXPECT_EQ(s.attribute(6, 5), 0x07);
    EXPECT_EQ(s.attribute(22, 5), 0x0F);
    // The quit question: N and Enter bring the menu back.
    s.send("8");
    ASSERT_TRUE(s.wait_for_text("Are you sure"));
    s.send("n");
    ASSERT_TRUE(s.wait_for_text("Enter a number:"));
    quit(s);
}

TEST(velk_e2e, settings_reach_the_status_line) {
    // The arguments are port, baud rate and printer, in that order. In the second case 19200
    // replaces the 300 of the file; in the third neither 7 nor 1000 is accepted, so port 1 and
    // 2400 baud remain. A null config means that no VELK.CFG is written.
    struct { const char* name; const char* config; std::vector<std::string> args; const char* status; } cases[] = {
        {"config file", "Baud: 9600\nprinter:1\n", {}, "    Port: 1     Baud: 9600    Printer: HP Laserjet"},
        {"arguments win over the file", "baud:300\n", {"2", "19200", "1"}, "    Port: 2     Baud: 19200    Printer: HP Laserjet"},
        {"bad arguments fall back", nullptr, {"7", "1000"}, "    Port: 1     Baud: 2400    Printer: Epson"},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        if (c.config) write_file("VELK.CFG", c.config);
        std::vector<std::string> argv{velk};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = quiet_env;
        // The second case selects port 2, so that port needs a path that leads nowhere as well.
        env.push_back("VELK_COM2=/nonexistent/tty2");
        pty_session s(argv, env, dir.path.string());
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << c.name;
        // The prompt can be on the screen before the status line under it, so this row gets a wait
        // of its own.
        EXPECT_TRUE(s.wait_for([&] { return s.row(24) == c.status; })) << c.name << "\n" << s.screen_text();
        quit(s);
    }
}

TEST(velk_e2e, keyboard_break_abandons_the_operation) {
    scratch_dir dir;
    pty_session s({velk}, quiet_env, dir.path.string());
    ASSERT_TRUE(s.wait_for_text("Enter a number:"));
    s.send("7");
    ASSERT_TRUE(s.wait_for_text("Enter pattern for files"));
    s.send("\x03");   // Ctrl-C: SIGINT through the terminal
    ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
    // Leaving through the menu with exit code 0 shows that the break ended the question and not
    // the process.
    quit(s);
}

TEST(velk_e2e, directory_listing) {
    scratch_dir dir;
    write_file("FISH.LOG", "");
    write_file(".hidden", "");
    std::filesystem::create_directory("runs");
    write_file("runs/a.log", "");
    pty_session s({velk}, quiet_env, dir.path.string());
    ASSERT_TRUE(s.wait_for_text("Enter a number:"));
    s.send("7");
    ASSERT_TRUE(s.wait_for_text("Enter pattern"));
    // The folder is called runs: the answer has to match it whatever the case, and a bare folder
    // name has to list everything in it, hence the \*.* in the heading.
    s.send("RUNS\r");
    ASSERT_TRUE(s.wait_for_text("Press SPACE to continue")) << s.screen_text();
    EXPECT_NE(s.screen_text().find("Directory listing of RUNS\\*.*"), std::string::npos) << s.screen_text();
    EXPECT_NE(s.screen_text().find("a.log"), std::string::npos);
    // Escape and Enter go ahead of the space the prompt asks for, all in one write. The menu has
    // to be back after them, ready for the 7.
    s.send("\x1b\r ");
    ASSERT_TRUE(s.wait_for_text("Enter a number:"));
    s.send("7");
    ASSERT_TRUE(s.wait_for_text("Enter pattern"));
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("Press SPACE"));
    // One copy of the screen serves all three checks, so the names that must be absent are looked
    // for in the same listing that shows fish.log.
    std::string screen = s.screen_text();
    EXPECT_NE(screen.find("fish.log"), std::string::npos) << screen;   // shown in lower case
    EXPECT_EQ(screen.find("hidden"), std::string::npos);
    EXPECT_EQ(screen.find("runs"), std::string::npos);
    s.send(" ");
    ASSERT_TRUE(s.wait_for_text("Enter a number:"));
    quit(s);
}

TEST(velk_e2e, a_small_terminal_gets_a_clear_message) {
    scratch_dir dir;
    // Too small both ways, then one row short, then one column short. The test after this one
    // covers 24 by 80 itself, which must be accepted.
    for (auto [rows, columns] : {std::pair{20, 60}, std::pair{23, 80}, std::pair{24, 79}}) {
        pty_session s({velk}, quiet_env, dir.path.string(), rows, columns);
        EXPECT_TRUE(s.wait_for_text("velk needs a terminal of at least 80 x 24")) << s.screen_text();
    }
}

// 80 x 24: the menu without its last row, a recording run whose lines
// scroll with the cursor in view, and a chart whose texts can be read.
TEST(velk_e2e, an_80_by_24_terminal_shows_the_menu_a_recording_and_a_chart) {
    scratch_dir dir;
    counter_line line;
    {
        pty_session s({velk}, {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=text", "VELK_LPT1=/dev/null"},
                      dir.path.string(), 24, 80);
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
        // The row checks below do not wait, so the rest of the menu gets a moment to arrive after
        // the prompt.
        s.pump(100);
        EXPECT_EQ(s.row(1), "    Fish counter data logger");
        EXPECT_EQ(s.row(22), "    Enter a number:");
        EXPECT_EQ(s.row(24), "    Port: 1     Baud: 2400    Printer: Epson");
        s.send("2");
        ASSERT_TRUE(s.wait_for_text("Enter new name for log file"));
        s.send("run.log\r");
        ASSERT_TRUE(s.wait_for_text("Press ESC to stop logging")) << s.screen_text();
        // With the 40 data lines and the end line this makes 42 lines, more than 24 rows can hold,
        // so the end of data can be seen only if the screen scrolls.
        std::string lines = "S 0001 08:00:00 +100 Ch 1   1    \r";
        for (int i = 0; i < 40; ++i) lines += "DA3A4\r";
        line.send(lines + "F 1\r");
        ASSERT_TRUE(s.wait_for_text("End of data")) << s.screen_text();
        s.send("\x1b");
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
        quit(s);
    }
    // Charts the file recorded above. The inner block has ended by now, so the first program has
    // quit, while the scratch_dir that holds run.log lives on.
    pty_session s({velk, "run.log"}, {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=text", "VELK_LPT1=/dev/null"},
                  dir.path.string(), 24, 80);
    ASSERT_TRUE(s.wait_for_text("Press any key to continue")) << s.screen_text();
    s.send(" ");
    ASSERT_TRUE(s.wait_for_text("File: run.log  (1 of 1)")) << s.screen_text();
    EXPECT_TRUE(s.wait_for_text("Halverin Tulsk fish counter"));
    EXPECT_TRUE(s.wait_for_text("P(rint), ESC, S(elect)")) << s.screen_text();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
    quit(s);
}

TEST(velk_e2e, help_and_version) {
    for (const char* flag : {"--help", "--version"}) {
        pty_session s({velk, flag}, quiet_env);
        EXPECT_EQ(s.wait_exit(), 0) << flag;
        // The program has already exited, so a short limit is enough to read what it left in the
        // terminal.
        EXPECT_TRUE(s.wait_for_text("velk", 100)) << flag;
    }
}

}  // namespace
