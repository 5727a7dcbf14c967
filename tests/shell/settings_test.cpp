/*
 * Feeds command lines and small configuration files to the settings readers and compares the
 * global settings and cmdline_log_file with literal values. The table test goes through
 * read_command_line, which also reads the file when there is no argument or just one; the
 * long-line tests call read_config_file directly. Files are written under plain names, so a
 * scratch_dir is made before the first write and lives until the last read. Values a reader does
 * not accept leave what was there, which is why settings_reset comes before each reading of a
 * file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "settings/settings.h"
#include "test_support/scratch_dir.h"

namespace {

// A log named on the command line appears only in cmdline_log; logfile keeps its own value, and an
// empty cmdline_log means none was named.
struct expected_settings {
    int port;
    unsigned baud;
    int printer;
    int samplerate;
    const char* logfile;
    const char* cmdline_log;
};

struct settings_case {
    const char* name;
    std::vector<std::string> args;   // after the program name
    const char* config;              // nullptr: no VELK.CFG
    // Given for each case so that a lower-case name can be tried; not used when config is null.
    const char* config_file_name;
    expected_settings expected;
};

// Binary mode keeps the line ends as written, so the CR LF case reaches the reader unchanged. A
// failed ASSERT leaves only this helper, not the test that called it.
void write_file(const char* name, const char* text) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

TEST(settings, command_line_and_config_file) {
    // The same value can fare differently by its source: port 5 from the file is stored unchecked,
    // while port 7 as an argument falls back to 1. In the last case the port saturates at the
    // smallest int, written as a subtraction because 2147483648 does not fit an int, and the baud
    // rate is no valid one, so 2400 stays.
    const settings_case cases[] = {
        {"defaults", {}, nullptr, "VELK.CFG", {1, 2400, 0, 1, "velk.log", ""}},
        {"mixed case keywords, blanks, name behind two blanks", {},
         "PORT: 2\nBaUd:   9600\nPrinter:1\nSampleRate: 3\nLogFile:  Fish.LOG\n", "VELK.CFG",
         {2, 9600, 1, 3, "fish.log", ""}},
        {"file found case-blind", {}, "baud:4800\n", "velk.cfg", {1, 4800, 0, 1, "velk.log", ""}},
        {"keyword longer than baud counts", {}, "baudrate:4800\n", "VELK.CFG", {1, 4800, 0, 1, "velk.log", ""}},
        {"shorter keyword matches nothing", {}, "bau:4800\n", "VELK.CFG", {1, 2400, 0, 1, "velk.log", ""}},
        {"blank before keyword matches nothing", {}, " baud:4800\n", "VELK.CFG", {1, 2400, 0, 1, "velk.log", ""}},
        {"invalid values change nothing", {}, "baud:9601\nprinter:2\nsamplerate:5\n", "VELK.CFG",
         {1, 2400, 0, 1, "velk.log", ""}},
        {"samplerate 4 and 0 taken", {}, "samplerate:4\n", "VELK.CFG", {1, 2400, 0, 4, "velk.log", ""}},
        {"empty line ends the reading", {}, "baud:9600\n\nprinter:1\n", "VELK.CFG", {1, 9600, 0, 1, "velk.log", ""}},
        {"only colons end the reading", {}, "baud:9600\n::\nprinter:1\n", "VELK.CFG", {1, 9600, 0, 1, "velk.log", ""}},
        {"later line wins", {}, "baud:9600\nbaud:300\n", "VELK.CFG", {1, 300, 0, 1, "velk.log", ""}},
        {"last line without line end", {}, "baud:1200", "VELK.CFG", {1, 1200, 0, 1, "velk.log", ""}},
        {"CR LF line ends", {}, "baud:19200\r\nlogfile:a.log\r\n", "VELK.CFG", {1, 19200, 0, 1, "a.log", ""}},
        {"colon inside the value belongs to it; trailing blanks stay", {}, "logfile:c:\\data\\x.log  \n", "VELK.CFG",
         {1, 2400, 0, 1, "c:\\data\\x.log  ", ""}},
        {"port not checked here", {}, "port:5\n", "VELK.CFG", {5, 2400, 0, 1, "velk.log", ""}},
        {"port not a number reads 0", {}, "port:x\n", "VELK.CFG", {0, 2400, 0, 1, "velk.log", ""}},
        {"port, baud and printer", {"2", "9600", "1"}, "baud:300\nsamplerate:3\n", "VELK.CFG",
         {2, 9600, 1, 1, "velk.log", ""}},
        {"bad port and baud fall back", {"7", "1000"}, nullptr, "VELK.CFG", {1, 2400, 0, 1, "velk.log", ""}},
        {"atoi reading of arguments", {" +3x", "4800abc", "1z"}, nullptr, "VELK.CFG", {3, 4800, 1, 1, "velk.log", ""}},
        {"bad printer stays Epson; more arguments ignored", {"4", "300", "7", "extra"}, nullptr, "VELK.CFG",
         {4, 300, 0, 1, "velk.log", ""}},
        {"one argument names a log; file still read", {"fish.log"}, "baud:9600\n", "VELK.CFG",
         {1, 9600, 0, 1, "velk.log", "fish.log"}},
        {"single character argument ignored", {"3"}, "baud:9600\n", "VELK.CFG", {1, 9600, 0, 1, "velk.log", ""}},
        {"huge numbers saturate instead of overflowing", {}, "baud:99999999999999999999\nport:-99999999999\n",
         "VELK.CFG", {-2147483647 - 1, 2400, 0, 1, "velk.log", ""}},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps one case's file from being read by the next.
        scratch_dir dir;
        if (c.config) write_file(c.config_file_name, c.config);
        settings_reset();
        std::vector<const char*> argv{"velk"};
        // The pointers refer to strings in the case, which outlive the call. No null follows the
        // last one, so the reader has to stop at the count it is given.
        for (const auto& a : c.args) argv.push_back(a.c_str());
        char problem[160] = "";
        // Bad numbers are no failure: those cases expect true along with the fallback values. A
        // false here ends the whole test, and later cases do not run.
        ASSERT_TRUE(read_command_line(static_cast<int>(argv.size()), argv.data(), problem, sizeof problem)) << c.name;
        EXPECT_EQ(settings.port, c.expected.port) << c.name;
        EXPECT_EQ(settings.baud, c.expected.baud) << c.name;
        EXPECT_EQ(settings.printer, c.expected.printer) << c.name;
        EXPECT_EQ(settings.samplerate, c.expected.samplerate) << c.name;
        EXPECT_STREQ(settings.logfile, c.expected.logfile) << c.name;
        EXPECT_STREQ(cmdline_log_file, c.expected.cmdline_log) << c.name;
    }
}

TEST(settings, long_config_line_is_read_in_pieces_of_79) {
    scratch_dir dir;
    // 79 characters of junk, then "baud:9600" continues on the same line.
    std::string line(79, 'x');
    // The first piece is all x and matches no keyword; the second starts exactly at "baud:9600"
    // and is taken as a line of its own. Read as one line, the text would leave the default of
    // 2400.
    line += "baud:9600\n";
    write_file("VELK.CFG", line.c_str());
    settings_reset();
    read_config_file();
    EXPECT_EQ(settings.baud, 9600u);
}

TEST(settings, long_values_and_arguments_never_overflow) {
    scratch_dir dir;
    std::string cfg = "logfile:" + std::string(1000, 'a') + "\n";
    write_file("VELK.CFG", cfg.c_str());
    settings_reset();
    read_config_file();
    // The keyword and its colon take 8 of the 79 characters, which leaves 71 for the value. The
    // pieces after it hold only a's and match no keyword.
    EXPECT_EQ(std::string(settings.logfile), std::string(71, 'a'));   // the first 79-character piece

    // One character over the limit: the name is refused with a message and not cut short, and
    // cmdline_log_file stays empty.
    std::string name(80, 'b');
    const char* argv[] = {"velk", name.c_str()};
    char problem[160] = "";
    EXPECT_FALSE(read_command_line(2, argv, problem, sizeof problem));
    EXPECT_NE(std::string(problem).find("longer than 79"), std::string::npos);
    EXPECT_STREQ(cmdline_log_file, "");

    // Exactly at the limit, the name must arrive whole, so the buffer needs room for 79 characters
    // and the terminator.
    std::string fits(79, 'c');
    const char* argv_fits[] = {"velk", fits.c_str()};
    EXPECT_TRUE(read_command_line(2, argv_fits, problem, sizeof problem));
    EXPECT_EQ(std::string(cmdline_log_file), fits);
}

TEST(settings, baud_is_valid_takes_only_the_table) {
    for (long rate : {300L, 1200L, 2400L, 4800L, 9600L, 19200L}) EXPECT_EQ(baud_is_valid(rate), 1) << rate;
    // 299 and 9601 lie right beside valid rates. 19200 + 65536 is 84736, which would turn into
    // 19200 if cut to 16 bits, so the rate must be compared at full width.
    for (long rate : {0L, 299L, 9601L, 38400L, -300L, 19200L + 65536L}) EXPECT_EQ(baud_is_valid(rate), 0) << rate;
}

}  // namespace
