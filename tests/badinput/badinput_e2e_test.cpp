// Bad input given to the built program, as a user or a damaged station
// would give it: over-long arguments, configuration values and typed names;
// names with path separators or a drive letter; a directory, a FIFO, a
// dangling link or an unreadable file as the log; damaged log contents;
// random bytes on the serial line; a disk that fills up while recording.
// Each case has a clear outcome on the screen or in the exit code, and the
// program goes on (or ends as it says) without a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/counter_line.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
const std::string bin = VELK_BUILD_DIR;


void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
}
std::string file_text(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string header(int number, const std::string& channel) {
    char text[64];
    std::snprintf(text, sizeof text, "S %04d 08:00:01 +035 Ch %s    31  ", number, channel.c_str());
    return text;
}

// The folder of the snapshots velk takes at each key wait with graphics up:
// with no display, they show the test that a chart came up.
const char* const snapshot_folder = "snaps";
std::size_t snapshots_taken() {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator entry(snapshot_folder, error), end; !error && entry != end; entry.increment(error))
        ++count;
    return count;
}

// velk on a terminal in the scratch folder, its COM1 on the counter line.
std::unique_ptr<pty_session> start_velk(const counter_line& line, const std::vector<std::string>& args = {},
                                        std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = std::move(prefix);
    argv.push_back(bin + "/velk");
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<pty_session>(
        argv,
        std::vector<std::string>{std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none", "VELK_LPT1=lpt.prn",
                                 "VELK_SNAPSHOT_DIR=" + (fs::current_path() / snapshot_folder).string()},
        fs::current_path().string());
}

bool at_menu(pty_session& velk, int ms = pty_session::default_wait_ms) {
    return velk.wait_for_text("Enter a number:", ms);
}

// Opens the named log in the browser from the menu and leaves it again;
// returns the screen seen after the name was typed.
std::string browse(pty_session& velk, const std::string& typed) {
    velk.send("3");
    EXPECT_TRUE(velk.wait_for_text("Enter name of log file:")) << velk.screen_text();
    velk.send(typed + "\r");
    std::string seen;
    velk.wait_for(
        [&] {
            seen = velk.screen_text();
            return seen.find("That file") != std::string::npos || seen.find("Press any key") != std::string::npos;
        });
    if (seen.find("Press any key") != std::string::npos) {
        // The summary; then the chart, left with Escape, or for a file
        // without header lines "That file is empty".
        const std::size_t snapshots = snapshots_taken();
        velk.send(" ");
        std::string after;
        velk.wait_for([&] {
            after = velk.screen_text();
            return after.find("That file is empty") != std::string::npos || snapshots_taken() > snapshots;
        });
        if (after.find("That file is empty") == std::string::npos) velk.send("\x1b");
        seen += after;
    }
    EXPECT_TRUE(at_menu(velk)) << "after " << typed.substr(0, 60) << "\n" << velk.screen_text();
    return seen;
}

TEST(bad_input, names_given_to_the_browser) {
    scratch_dir dir;
    counter_line line;
    fs::create_directory("adir");
    fs::create_directory("sub");
    write_file("sub/item.log", header(1, "1") + "\r\nDA3A3\r\nF 1 0001\r\n");
    ASSERT_EQ(mkfifo("fifo.log", 0644), 0);
    fs::create_symlink("nowhere.log", "dangling.log");
    const std::string long_name(1000, 'a');

    struct {
        const char* what;
        std::string typed;
        std::string expected;
    } cases[] = {
        {"a directory", "adir", "That file does not exist"},
        {"a FIFO is refused, not waited on", "fifo.log", "That file does not exist"},
        {"a dangling symbolic link", "dangling.log", "That file does not exist"},
        {"a drive letter and backslashes", "C:\\LOGS\\VELK.LOG", "That file does not exist"},
        {"backslashes as path separators, any case", "SUB\\Item.LOG", "Total items logged: 1"},
        {"slashes as path separators", "sub/item.log", "Total items logged: 1"},
        {"1,000 characters typed: 79 are taken", long_name, "That file does not exist"},
    };
    auto velk = start_velk(line);
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    for (const auto& c : cases) {
        std::string seen = browse(*velk, c.typed);
        EXPECT_NE(seen.find(c.expected), std::string::npos) << c.what << "\n" << seen;
        if (c.typed == long_name) {   // the name wraps at the screen's edge
            std::string joined;
            for (char ch : seen)
                if (ch != '\n') joined += ch;
            EXPECT_NE(joined.find(std::string(79, 'a')), std::string::npos) << seen;
            EXPECT_EQ(joined.find(std::string(80, 'a')), std::string::npos) << "more than 79 characters taken\n" << seen;
        }
    }
}

// Answers of 1,000 characters to the other questions: each is limited to
// what its question takes and answered as that text would be.
TEST(bad_input, typed_answers_of_1000_characters) {
    scratch_dir dir;
    counter_line line;
    struct {
        const char* what;
        std::string choice, question, answer, outcome, leave;
    } cases[] = {
        {"the baud rate dialog: 19 digits taken, not a rate", "1", "Baud rate :", std::string(1000, '9') + "\r",
         "Illegal value", "\r"},
        {"the directory listing pattern", "7", "Enter pattern for files", std::string(1000, 'p') + "\r",
         "No files found", " "},
        {"a recording run's file name: 79 characters taken", "2", "Enter new name for log file",
         std::string(1000, 'n') + "\r", "Press ESC to stop logging", "\x1b"},
    };
    auto velk = start_velk(line);
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    for (const auto& c : cases) {
        velk->send(c.choice);
        ASSERT_TRUE(velk->wait_for_text(c.question)) << c.what << "\n" << velk->screen_text();
        velk->send(c.answer);
        EXPECT_TRUE(velk->wait_for_text(c.outcome)) << c.what << "\n" << velk->screen_text();
        velk->send(c.leave);
        EXPECT_TRUE(at_menu(*velk)) << c.what << "\n" << velk->screen_text();
    }
    EXPECT_TRUE(fs::exists(std::string(79, 'n'))) << "the log is named by the first 79 characters";
    EXPECT_TRUE(velk->wait_for_text("Baud: 2400")) << velk->screen_text();
}

TEST(bad_input, names_given_to_a_recording_run) {
    scratch_dir dir;
    counter_line line;
    fs::create_directory("adir");
    fs::create_directory("sub");
    ASSERT_EQ(mkfifo("fifo.log", 0644), 0);
    struct {
        const char* what;
        std::string typed;
        std::string expected;   // on the screen; empty: recording starts
        std::string created;    // the file recorded into
    } cases[] = {
        {"a directory", "adir", "Cannot open adir, please try another file name.", ""},
        {"a FIFO", "fifo.log", "Cannot open fifo.log, please try another file name.", ""},
        {"a drive letter", "C:\\REC.LOG", "Cannot open C:\\REC.LOG, please try another file name.", ""},
        {"backslashes as path separators", "sub\\rec.log", "", "sub/rec.log"},
    };
    auto velk = start_velk(line);
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    for (const auto& c : cases) {
        velk->send("2");
        ASSERT_TRUE(velk->wait_for_text("Enter new name for log file")) << velk->screen_text();
        velk->send(c.typed + "\r");
        if (!c.expected.empty()) {
            EXPECT_TRUE(velk->wait_for_text(c.expected)) << c.what << "\n" << velk->screen_text();
        } else {
            ASSERT_TRUE(wait_for_line_wanted(*velk)) << c.what << "\n" << velk->screen_text();
            line.send("DA3\rF 1\r");
            EXPECT_TRUE(velk->wait_for_text("End of data")) << velk->screen_text();
            velk->send("\x1b");
        }
        EXPECT_TRUE(at_menu(*velk)) << c.what << "\n" << velk->screen_text();
        // Back at the menu, the run has closed its log.
        if (c.expected.empty()) {
            EXPECT_EQ(file_text(c.created), "DA3\r\nF 1\r\n") << c.what;
        }
    }
}

// velk as the user nobody: a file it may neither read nor write, and a log
// it may write but not read, which a recording run appends to and never
// empties.
TEST(bad_input, files_the_program_may_not_read) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run velk as the user nobody (uid 65534)";
    scratch_dir dir;
    counter_line line;
    fchmod(line.slave, 0666);
    fs::permissions(dir.path, fs::perms::all);
    write_file("secret.log", header(1, "1") + "\r\nF 1\r\n");
    chmod("secret.log", 0600);
    write_file("writeonly.log", "DA1\r\nF 1\r\n");
    chmod("writeonly.log", 0200);
    ASSERT_EQ(chown("writeonly.log", 65534, 65534), 0);
    auto velk = start_velk(line, {}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    EXPECT_NE(browse(*velk, "secret.log").find("That file does not exist"), std::string::npos);
    velk->send("2");
    ASSERT_TRUE(velk->wait_for_text("Enter new name for log file")) << velk->screen_text();
    velk->send("secret.log\r");
    EXPECT_TRUE(velk->wait_for_text("Cannot open secret.log, please try another file name.")) << velk->screen_text();
    ASSERT_TRUE(at_menu(*velk));

    velk->send("2");
    ASSERT_TRUE(velk->wait_for_text("Enter new name for log file")) << velk->screen_text();
    velk->send("writeonly.log\r");
    ASSERT_TRUE(wait_for_line_wanted(*velk)) << velk->screen_text();
    line.send("DA3\rF 1\r");
    EXPECT_TRUE(velk->wait_for_text("End of data")) << velk->screen_text();
    velk->send("\x1b");
    EXPECT_TRUE(at_menu(*velk));
    EXPECT_EQ(file_text("writeonly.log"), "DA1\r\nF 1\r\nDA3\r\nF 1\r\n") << "what was recorded before is kept";
}

TEST(bad_input, damaged_log_contents_are_browsed_and_left) {
    scratch_dir dir;
    counter_line line;
    std::mt19937 random(9);
    std::string junk;
    for (int i = 0; i < 8192; ++i) junk += static_cast<char>(random() & 0xFF);
    // The same junk with an item after every 1,000 bytes (items that never
    // end would pile up labels into the fatal "Too many header lines").
    std::string junk_items;
    for (std::size_t i = 0; i < junk.size(); i += 1000)
        junk_items += junk.substr(i, 1000) + "\n" + header(static_cast<int>(i / 1000) + 1, "3") + "\r\nDA3\r\nF 3\r\n";

    const std::string data_10000 = "D " + std::string(9998, 'Q');
    const std::string with_nuls = "S 0001 08:00:01\0+035 Ch 1    31  "s;
    struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"binary junk: no header line", junk, "That file is empty"},
        {"binary junk between header lines", junk_items, "Total items logged: 9"},
        {"lines of 10,000 characters",
         header(1, "1") + std::string(9970, 'h') + "\r\n" + data_10000 + "\r\n" + data_10000 + "\r\nF 1\r\n",
         "Total items logged: 1"},
        {"NUL bytes in lines",
         with_nuls + "\r\nDA3\0A3\r\n"s + header(2, "1") + "\r\nF 1\0\r\nF 1\r\n"s,
         "Total items logged: 2"},
        {"header lines with channel digits 0, 5 and x",
         header(1, "0") + "\r\nDA3A3\r\nF 0\r\n" + header(2, "5") + "\r\nF 5\r\n" + header(3, "x") + "\r\nDA3\r\nF x\r\n",
         "Total items logged: 3"},
        {"only line feeds, no CR", header(1, "2") + "\nDA3A3\nF 2\n", "Total items logged: 1"},
    };
    auto velk = start_velk(line);
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "damaged" + std::to_string(++n) + ".log";
        write_file(name, c.bytes);
        std::string seen = browse(*velk, name);
        EXPECT_NE(seen.find(c.expected), std::string::npos) << c.what << "\n" << seen;
    }
    int status = 0;
    EXPECT_EQ(waitpid(velk->pid(), &status, WNOHANG), 0) << "velk is still running";
}

// A fatal stop must leave the terminal restored before its message, so that
// the message stays on the screen the user returns to.
TEST(bad_input, fatal_stops_end_cleanly_with_their_message_on_the_restored_screen) {
    scratch_dir dir;
    counter_line line;
    std::string five;
    for (int i = 1; i <= 5; ++i) five += header(i, "2") + "\r\n";
    write_file("five.log", five + "DA3A3\r\nF 2\r\n");
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string config;
        std::string keys;   // typed once the summary shows
        std::string message;
    } cases[] = {
        {"five header lines for one channel", {"five.log"}, "", " ", "Too many header lines"},
        {"a log file argument of 1,000 characters", {std::string(1000, 'x')}, "", "",
         "velk: log file name longer than 79 characters: xxxxxxxx"},
        {"a configured port of 1,000 digits", {}, "port:" + std::string(1000, '9') + "\n", "",
         "aux_setup: Illegal port value 2147483646"},
    };
    for (const auto& c : cases) {
        fs::remove("VELK.CFG");
        if (!c.config.empty()) write_file("VELK.CFG", c.config);
        auto velk = start_velk(line, c.args);
        if (!c.keys.empty()) {
            ASSERT_TRUE(velk->wait_for_text("Press any key")) << c.what << "\n" << velk->screen_text();
            velk->send(c.keys);
        }
        EXPECT_EQ(velk->wait_exit(), 1) << c.what << "\n" << velk->screen_text();
        EXPECT_NE(velk->screen_text().find(c.message), std::string::npos) << c.what << "\n" << velk->screen_text();
        EXPECT_EQ(velk->screen_text().find("Enter a number"), std::string::npos)
            << c.what << ": the message went to the program's own screen\n" << velk->screen_text();
    }
}

// A check file that is a link, a folder or a FIFO is refused with exit
// code 2 and a message naming it; nothing it points to is created, emptied
// or written. A link to a file resumes at start (the file exists); one that
// points nowhere only counts when a run is started from the menu.
TEST(bad_input, a_check_file_that_is_no_plain_file_is_refused_and_nothing_behind_it_is_touched) {
    scratch_dir dir;
    counter_line line;
    struct {
        const char* what;
        std::function<void()> make;
        bool resumes;   // else started with menu item 2
        const char* problem;
    } cases[] = {
        {"a link to a file with content", [] { fs::create_symlink("victim.txt", "velk.chk"); }, true,
         "velk.chk is a symbolic link"},
        {"a link that points nowhere", [] { fs::create_symlink("made-through-link", "velk.chk"); }, false,
         "velk.chk is a symbolic link"},
        {"a folder", [] { fs::create_directory("velk.chk"); }, true, "velk.chk is a directory"},
        {"a FIFO", [] { mkfifo("velk.chk", 0600); }, true, "velk.chk is not a regular file"},
    };
    for (const auto& c : cases) {
        fs::remove_all("velk.chk");
        write_file("victim.txt", "precious\n");
        c.make();
        auto velk = start_velk(line);
        if (!c.resumes) {
            ASSERT_TRUE(at_menu(*velk)) << c.what << "\n" << velk->screen_text();
            velk->send("2");
            ASSERT_TRUE(velk->wait_for_text("Enter new name for log file")) << c.what << "\n" << velk->screen_text();
            velk->send("\r");
        }
        EXPECT_EQ(velk->wait_exit(8000), 2) << c.what << "\n" << velk->screen_text();
        std::string screen = velk->screen_text();
        EXPECT_NE(screen.find("Fatal error - cannot open check file"), std::string::npos) << c.what << "\n" << screen;
        EXPECT_NE(screen.find(c.problem), std::string::npos) << c.what << "\n" << screen;
        EXPECT_NE(screen.find("Remove velk.chk"), std::string::npos) << c.what << "\n" << screen;
        EXPECT_EQ(file_text("victim.txt"), "precious\n") << c.what;
        EXPECT_FALSE(fs::exists("made-through-link")) << c.what;
    }
}

TEST(bad_input, configuration_values_and_arguments_of_1000_characters) {
    scratch_dir dir;
    counter_line line;
    const std::string digits(1000, '1');
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string config;
        std::string status;   // the menu's status line
    } cases[] = {
        {"port, baud and printer arguments of 1,000 digits", {digits, digits, digits}, "",
         "Port: 1     Baud: 2400    Printer: Epson"},
        {"baud, printer and sample rate values of 1,000 digits", {},
         "baud:" + digits + "\nprinter:" + digits + "\nsamplerate:" + digits + "\n",
         "Port: 1     Baud: 2400    Printer: Epson"},
        {"a keyword of 1,000 letters", {}, std::string(1000, 'b') + ":9600\nbaud:4800\n",
         "Port: 1     Baud: 4800    Printer: Epson"},
        {"a log file name of 1,000 characters", {}, "logfile:" + std::string(1000, 'L') + "\nbaud:9600\n",
         "Port: 1     Baud: 9600    Printer: Epson"},
    };
    for (const auto& c : cases) {
        fs::remove("VELK.CFG");
        if (!c.config.empty()) write_file("VELK.CFG", c.config);
        auto velk = start_velk(line, c.args);
        ASSERT_TRUE(at_menu(*velk)) << c.what << "\n" << velk->screen_text();
        // The status line is painted under the prompt.
        EXPECT_TRUE(velk->wait_for_text(c.status)) << c.what << "\n" << velk->screen_text();
        velk->send("8");
        ASSERT_TRUE(velk->wait_for_text("(Y/N)"));
        velk->send("y");
        EXPECT_EQ(velk->wait_exit(), 0) << c.what;
    }
}

// Random bytes flat out on the line, in the dumb terminal, in a display run
// and at the menu: velk takes them all and the menu still answers.
TEST(bad_input, random_serial_bytes_at_full_speed) {
    scratch_dir dir;
    counter_line line;
    auto velk = start_velk(line);
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    std::mt19937 random(17);
    std::size_t total = 0;
    auto flood = [&](int ms) {
        std::vector<unsigned char> bytes(4096);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& b : bytes) b = static_cast<unsigned char>(random());
            ssize_t n = write(line.master, bytes.data(), bytes.size());
            if (n > 0) total += static_cast<std::size_t>(n);
            velk->pump(1);
            char drain[4096];
            while (read(line.master, drain, sizeof drain) > 0) {
            }
        }
    };
    struct {
        const char* what;
        std::string choice;
        std::string ready;
    } places[] = {
        {"the dumb terminal", "6", ""},
        {"a display-only run", "5", "Press ESC to stop displaying"},
        {"the menu", "", ""},
    };
    for (const auto& p : places) {
        if (!p.choice.empty()) velk->send(p.choice);
        if (!p.ready.empty()) {
            ASSERT_TRUE(velk->wait_for_text(p.ready)) << p.what << "\n" << velk->screen_text();
        }
        flood(3000);
        tcflush(line.slave, TCIFLUSH);
        // Escape until the menu is back (a display run with data asks twice).
        for (int i = 0; i < 3 && !at_menu(*velk, 2000); ++i) velk->send("\x1b");
        EXPECT_TRUE(at_menu(*velk)) << p.what << "\n" << velk->screen_text();
    }
    velk->send("7");   // the directory listing still works
    ASSERT_TRUE(velk->wait_for_text("Enter pattern for files")) << velk->screen_text();
    velk->send("\r");
    EXPECT_TRUE(velk->wait_for_text("Press SPACE to continue")) << velk->screen_text();
    velk->send(" ");
    ASSERT_TRUE(at_menu(*velk));
    velk->send("8");
    ASSERT_TRUE(velk->wait_for_text("(Y/N)"));
    velk->send("y");
    EXPECT_EQ(velk->wait_exit(), 0);
    EXPECT_GT(total, 100000u);
    std::printf("random bytes sent: %zu\n", total);
}

// Noise on the line while recording: a line that begins with byte 27 and
// 64 KiB of random bytes are recorded like any other lines; the run goes on,
// takes the next item, and only the Escape key ends it.
TEST(bad_input, noise_on_the_line_never_ends_a_recording_run) {
    scratch_dir dir;
    counter_line line;
    auto velk = start_velk(line);
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    velk->send("2");
    ASSERT_TRUE(velk->wait_for_text("Enter new name for log file")) << velk->screen_text();
    velk->send("noise.log\r");
    ASSERT_TRUE(velk->wait_for_text("Press ESC to stop logging")) << velk->screen_text();
    line.send(header(1, "1") + "\rD A3A3\rF 1 0001\r\x1b\r");
    std::mt19937 random(27);
    std::string noise(1024, '\0');
    for (int k = 0; k < 64; ++k) {
        for (auto& b : noise) b = static_cast<char>(random());
        line.send(noise);
        velk->pump(2);
    }
    const std::string last = header(9999, "2") + "\rD A3A3\rF 2 9999\r";
    line.send("\r" + last);
    auto recorded = [&] { return file_text("noise.log").find("F 2 9999\r\n") != std::string::npos; };
    EXPECT_TRUE(velk->wait_for(recorded, 15000)) << "the item after the noise is not in the log";
    std::string log = file_text("noise.log");
    EXPECT_EQ(log.rfind(header(1, "1") + "\r\nD A3A3\r\nF 1 0001\r\n\x1b\r\n", 0), 0u) << "the first item and the 27 line";
    EXPECT_TRUE(fs::exists("velk.chk")) << "the run ended";
    EXPECT_FALSE(at_menu(*velk, 300)) << velk->screen_text();
    velk->send("\x1b");
    for (int i = 0; i < 2 && !at_menu(*velk, 2000); ++i) velk->send("\x1b");   // the noise may leave an item open
    EXPECT_TRUE(at_menu(*velk)) << velk->screen_text();
    EXPECT_FALSE(fs::exists("velk.chk"));
    velk->send("8");
    ASSERT_TRUE(velk->wait_for_text("(Y/N)"));
    velk->send("y");
    EXPECT_EQ(velk->wait_exit(), 0);
}

// A small tmpfs fills up while recording: lines that do not fit are lost
// with a message, the log keeps only whole lines in order, and recording
// goes on once there is room again.
TEST(bad_input, disk_full_while_recording) {
    scratch_dir dir;
    fs::create_directory("full");
    if (geteuid() != 0 || mount("velk-test", "full", "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs (needs root): " << std::strerror(errno);
    struct unmount_at_end {
        ~unmount_at_end() { umount2("full", MNT_DETACH); }
    } unmount;
    write_file("full/filler", std::string(32 * 1024, 'f'));
    counter_line line;
    auto velk = start_velk(line);
    ASSERT_TRUE(at_menu(*velk)) << velk->screen_text();
    velk->send("2");
    ASSERT_TRUE(velk->wait_for_text("Enter new name for log file")) << velk->screen_text();
    velk->send("full/rec.log\r");
    ASSERT_TRUE(wait_for_line_wanted(*velk)) << velk->screen_text();

    // Lines until the message shows (it scrolls away as lines go on), and
    // ten more.
    std::vector<std::string> sent;
    auto send_until = [&](const std::string& message, int limit) {
        int after = -1;
        for (int i = 0; i < limit && after < 10; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "D %06zu A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3\r", sent.size());
            sent.push_back(text);
            line.send(text, *velk);
            velk->pump(2);
            if (after >= 0) ++after;
            else if (velk->screen_text().find(message) != std::string::npos) after = 0;
        }
        return after >= 0;
    };
    // 32 KiB were left: about 600 lines fit.
    EXPECT_TRUE(send_until("*** Cannot write to full/rec.log", 3000)) << velk->screen_text();
    // Room again: the tmpfs grows to 1 MiB, so that the lines velk still
    // holds from the first part and those sent now cannot fill it once more,
    // however far behind the sender a loaded machine leaves velk.
    ASSERT_EQ(mount(nullptr, "full", nullptr, MS_REMOUNT, "size=1m"), 0) << std::strerror(errno);
    // velk may be some lines behind the sender when it finds room again.
    EXPECT_TRUE(send_until("*** Recording into full/rec.log again;", 3000)) << velk->screen_text();
    // Escape ends the run once no line waits, so the last line goes first.
    EXPECT_TRUE(velk->wait_for([&] {
        const std::string log = file_text("full/rec.log");
        return log.size() > sent.back().size() && log.compare(log.size() - sent.back().size() - 1, std::string::npos,
                                                               sent.back() + "\n") == 0;
    })) << "the last line sent is not recorded";
    velk->send("\x1b");
    velk->pump(300);
    velk->send("\x1b");
    EXPECT_TRUE(at_menu(*velk)) << velk->screen_text();

    // Every record is a whole line that was sent, in the order sent.
    std::istringstream log(file_text("full/rec.log"));
    std::string record;
    std::size_t next = 0, records = 0;
    bool gap_seen = false;
    while (std::getline(log, record)) {
        ++records;
        std::size_t at = next;
        while (at < sent.size() && sent[at] != record) ++at;
        ASSERT_LT(at, sent.size()) << "record " << records << " is no line sent: " << record;
        if (at > next) gap_seen = true;
        next = at + 1;
    }
    EXPECT_TRUE(gap_seen);
    EXPECT_GT(records, 100u);
    EXPECT_EQ(next, sent.size()) << "the last line sent is recorded";
    EXPECT_EQ(file_text("full/rec.log").back(), '\n');
}

}  // namespace
