#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logging_mode.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keyboard_break.h"
#include "platform/pc.h"
#include "platform/pc_uart.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"
#include "settings/settings.h"
#include "test_support/program_state.h"
#include "test_support/scratch_dir.h"

namespace {

constexpr char esc = 27;

// What happens each time the program waits: counter bytes arrive, or a key
// is typed, or a keyboard break.
struct step {
    // The kind decides which other field counts: text for bytes and typing, code for key, run for
    // action. A check step does nothing itself, but uses up one wait and so adds an entry to
    // check_file_seen.
    enum kind_t { bytes, key, keyboard_break_now, check, typing, action } kind;
    std::string text;
    int code = 0;
    // A plain function pointer, so the lambdas given to act cannot capture anything.
    void (*run)() = nullptr;
};
step act(void (*run)()) { return {step::action, "", 0, run}; }
// Ends the text with a CR alone; the LF found after it in the expected logs is added by the
// recording.
step line(const std::string& text) { return {step::bytes, text + "\r"}; }
step raw(const std::string& text) { return {step::bytes, text}; }
step key(int code) { return {step::key, "", code}; }
step brk() { return {step::keyboard_break_now, ""}; }
// A whole script of one typing step, to which a test appends what follows the file name question.
std::vector<step> answer(const std::string& typed) { return {{step::typing, typed}}; }

std::vector<step> script;
std::size_t next_step = 0;
// One entry for each wait that had a step, taken before that step acts.
std::vector<bool> check_file_seen;
// The screen as it stood when the last typing step came up, kept because later output may clear or
// overwrite the question.
std::string dialog_screen;
std::string screen_text();

// Polls (kbhit, flushing input) see nothing new; each time the program
// blocks, the next step happens. A program that blocks after the last step
// ends the test run.
void scripted_pump(int timeout_ms) {
    // A poll must not use up a step, or events would arrive while the program is only looking and
    // the order of the script would be lost.
    if (timeout_ms == 0) return;
    if (next_step >= script.size()) throw console_no_input{};
    // The position moves on before the step acts, so a step that leaves by an exception is not
    // repeated.
    const step& s = script[next_step++];
    // Mode 0 asks only whether the file exists, and access gives 0 when it does.
    check_file_seen.push_back(dos::access(check_file_name, 0) == 0);
    switch (s.kind) {
    case step::bytes:
        // The length is passed along with the data, so the bytes need no terminator and may hold
        // control characters such as 27.
        pc_uart_receive(0, reinterpret_cast<const unsigned char*>(s.text.data()), nullptr,
                        static_cast<int>(s.text.size()));
        break;
    case step::key: console_push_key(s.code); break;
    case step::keyboard_break_now: break_raise(); break;
    case step::check: break;
    case step::action: s.run(); break;
    case step::typing:
        // Copied before the answer is typed, so it shows the question without the reply.
        dialog_screen = screen_text();
        console_push_text(s.text.c_str());
        break;
    }
}

// The exception unwinds out of logging_mode, which lets a test see what a break leaves on disk.
void throwing_break_handler() { throw keyboard_break{}; }

// Binary mode keeps CR and LF as written, so the tests can compare exact line ends. A file that
// does not exist gives an empty string, the same as an empty file.
std::string file_text(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each row loses its trailing blanks and gets a newline, so a search matches only text that stands
// within one row.
std::string screen_text() {
    std::string text;
    for (const auto& row : console.cells) {
        std::string r;
        for (const auto& cell : row) r += static_cast<char>(cell.ch);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        text += r + "\n";
    }
    return text;
}

struct logging_fixture : ::testing::Test {
    scratch_dir dir;
    // Also called by hand in line_loop_states to give each case a fresh start. The script, its
    // position and the check file record are cleared here because they are globals and outlive a
    // test.
    void SetUp() override {
        reset_program_state();
        link_open(1);
        script.clear();
        next_step = 0;
        check_file_seen.clear();
        console_host host;
        host.pump = scripted_pump;
        console_set_host(host);
        // The hook does nothing, so the waits cost the tests no real time; their length is read
        // from dos::slept_ms_total instead.
        dos::set_clock(dos::clock_hooks{[](int) {}});
        ctrlbrk(throwing_break_handler);
    }
    // Puts back the default host, clock and break handler, so nothing installed here reaches a
    // later test.
    void TearDown() override {
        aux_remove(comm_port_index);
        console_set_host(console_host{});
        dos::set_clock(dos::clock_hooks{});
        ctrlbrk(nullptr);
        logging_reset();
    }
    // Runs a recording run into t.log; true when the run ended by itself,
    // false when the script ran out first.
    bool record(std::vector<step> steps, int record_to_file = 1) {
        // Any script set earlier is replaced, but next_step is not reset, so a second run within
        // one test must set it to 0 first.
        script.clear();
        // The name is asked only when recording starts without a check file. If the answer were
        // added in the other cases, its step would be spent on a wait meant for the first real
        // event.
        if (record_to_file && dos::access(check_file_name, 0) != 0) script = answer("t.log\r");
        script.insert(script.end(), steps.begin(), steps.end());
        try {
            logging_mode(record_to_file);
            return true;
        } catch (const console_no_input&) {
            // Only running out of steps is caught; a keyboard_break passes through to the caller,
            // as the resume test expects.
            return false;
        }
    }
};

TEST_F(logging_fixture, line_loop_states) {
    const std::string s1 = "S 0001 08:00:00 +100 Ch 1   1 *  extra";
    struct loop_case {
        const char* name;
        std::vector<step> steps;
        bool run_ends;
        std::string log;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    // The first letter tells the lines apart here: S is a header, D is data, F is an end line. In
    // the 80-byte case the line is 85 characters, D and 84 a's: the first 80 are logged with a
    // bare LF, and the other 5 follow with the CR and LF.
    const std::vector<loop_case> cases = {
        {"idle: Escape ends the run, nothing written", {key(esc)}, true, "", {"Press ESC to stop logging"}, {}},
        {"idle: end line shows End of data and stays idle", {line("F 1"), key(esc)}, true, "F 1\r\n", {"End of data"}, {}},
        {"idle: header clears the screen and is shown", {line(s1), key(esc)}, true, s1 + "\r\n", {s1}, {"Press ESC"}},
        {"idle: other lines recorded, not shown", {line("X junk"), line(""), key(esc)}, true, "X junk\r\n\r\n", {}, {"junk"}},
        {"receiving: counts, then an end line", {line(s1), line("DA3"), line("DA3"), line("F 1"), key(esc)}, true,
         s1 + "\r\nDA3\r\nDA3\r\nF 1\r\n", {"Receiving data:", "  1   2", "End of data"}, {}},
        {"receiving: Escape waits for the end line, which is recorded and ends the run",
         {line("DA3"), key(esc), line("DA3"), line("F 1"), line("S never")}, true, "DA3\r\nDA3\r\nF 1\r\n",
         {"Waiting for end of data, press ESC again to quit now...", "  2", "End of data"}, {"never"}},
        {"waiting: a second Escape ends at once", {line("DA3"), key(esc), line("DA3"), key(esc), line("F 1")}, true,
         "DA3\r\nDA3\r\n", {"Waiting for end of data"}, {"End of data"}},
        {"waiting: a header is shown and recorded", {line("DA3"), key(esc), line(s1), line("F 1")}, true,
         "DA3\r\n" + s1 + "\r\nF 1\r\n", {s1}, {}},
        {"other keys while waiting change nothing", {key('x'), line("DA3"), key('q'), line("F 1"), key(esc)}, true,
         "DA3\r\nF 1\r\n", {"End of data"}, {"Waiting"}},
        // Noise on the line: only a key pressed counts as Escape.
        {"idle: a received line beginning with byte 27 is recorded and the run goes on",
         {line("S 1"), line("DA3"), line("F 1"), raw("\x1b\r"), line("S 2"), line("DA3"), line("F 2"), key(esc)}, true,
         "S 1\r\nDA3\r\nF 1\r\n\x1b\r\nS 2\r\nDA3\r\nF 2\r\n", {"S 2"}, {"Waiting"}},
        {"receiving: a received line beginning with byte 27 is recorded and asks nothing",
         {line("DA3"), raw("\x1bxyz\r"), line("F 1"), key(esc)}, true, "DA3\r\n\x1bxyz\r\nF 1\r\n", {"End of data"},
         {"Waiting"}},
        {"a line cut at 80 bytes is recorded without its CR", {line("D" + std::string(84, 'a')), line("F 1"), key(esc)},
         true, "D" + std::string(79, 'a') + "\naaaaa\r\nF 1\r\n", {}, {}},
        {"a header after data of the same item does not clear the screen",
         {line("DA3"), line(s1), line("F 1"), key(esc)}, true, "DA3\r\n" + s1 + "\r\nF 1\r\n", {"Receiving data:", s1}, {}},
    };
    for (const auto& c : cases) {
        // The cases share one folder and recording appends to an existing file, so the log of the
        // previous case must go first.
        std::filesystem::remove("t.log");
        SetUp();
        bool ended = record(c.steps);
        EXPECT_EQ(ended, c.run_ends) << c.name;
        EXPECT_EQ(file_text("t.log"), c.log) << c.name;
        std::string screen = screen_text();
        for (const auto& text : c.shown) EXPECT_NE(screen.find(text), std::string::npos) << c.name << "\n" << screen;
        for (const auto& text : c.not_shown) EXPECT_EQ(screen.find(text), std::string::npos) << c.name << "\n" << screen;
        // A run that ends by itself must have removed its check file; one cut short by the script
        // is not held to that.
        if (ended) {
            EXPECT_NE(dos::access(check_file_name, 0), 0) << c.name;
        }
        TearDown();
    }
}

TEST_F(logging_fixture, display_only_writes_nothing) {
    EXPECT_TRUE(record({line("DA3"), line("F 1"), key(esc)}, 0));
    // A directory iterator equals the default one only when there is nothing to list, so this
    // proves that neither a log nor a check file was made.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path) == std::filesystem::directory_iterator(), true);
    EXPECT_NE(screen_text().find("Press ESC to stop displaying"), std::string::npos);
}

TEST_F(logging_fixture, check_file_lives_exactly_while_recording) {
    // The answer that record puts in front makes five steps of these four, hence five entries
    // below.
    EXPECT_TRUE(record({{step::check, ""}, line("DA3"), line("F 1"), key(esc)}));
    // The first wait is the name question, before the file is made.
    ASSERT_EQ(check_file_seen.size(), 5u);
    EXPECT_EQ(check_file_seen, (std::vector<bool>{false, true, true, true, true}));
    EXPECT_NE(dos::access(check_file_name, 0), 0);
    EXPECT_STREQ(settings.logfile, "t.log");
}

TEST_F(logging_fixture, opening_dialog) {
    // The default name in capitals, taken by Enter; an existing file is
    // appended to after the two messages and a 3-second wait.
    { std::ofstream("VELK.LOG") << "old\r\n"; }
    // Built by hand, since record would answer with t.log; a bare Enter takes the default.
    script = answer("\r");
    script.push_back({step::check, ""});   // the dialog's screen is looked at here
    for (const step& s : {line("DA3"), line("F 1"), key(esc)}) script.push_back(s);
    // The total keeps growing across runs, so only the difference belongs to this one.
    unsigned long long slept_before = dos::slept_ms_total;
    logging_mode(1);
    EXPECT_NE(dialog_screen.find("Default log file name (in VELK.CFG) is VELK.LOG"), std::string::npos) << dialog_screen;
    EXPECT_NE(dialog_screen.find("Enter new name for log file, or return for default :"), std::string::npos);
    EXPECT_EQ(dos::slept_ms_total - slept_before, 3000u);
    EXPECT_EQ(file_text("VELK.LOG"), "old\r\nDA3\r\nF 1\r\n");   // found case-blind, as it was
    EXPECT_FALSE(std::filesystem::exists("velk.log"));
    EXPECT_STREQ(settings.logfile, "VELK.LOG");
}

TEST_F(logging_fixture, a_file_that_cannot_be_opened_returns_after_two_seconds) {
    std::filesystem::create_directory("adir");
    // A directory of that name makes the open fail. The script holds only the answer, so if the
    // program blocked again the pump would throw and fail the test.
    script = answer("adir\r");
    unsigned long long slept_before = dos::slept_ms_total;
    logging_mode(1);
    EXPECT_EQ(dos::slept_ms_total - slept_before, 2000u);
    EXPECT_NE(dos::access(check_file_name, 0), 0);
    EXPECT_STREQ(settings.logfile, "VELK.LOG");   // the default was put in capitals when offered
    std::string screen = screen_text();
    EXPECT_NE(screen.find("Cannot open adir, please try another file name."), std::string::npos) << screen;
}

TEST_F(logging_fixture, a_typed_name_longer_than_79_characters_is_limited) {
    // The 100 typed characters must come out as a file name of exactly 79.
    script = answer(std::string(100, 'n') + "\r");
    script.push_back(key(esc));
    logging_mode(1);
    EXPECT_TRUE(std::filesystem::exists(std::string(79, 'n')));
}

TEST_F(logging_fixture, resume_after_a_break_and_after_a_restart) {
    // A break in the middle of an item: the check file stays, the log keeps
    // what arrived, and the next run resumes into it without a question.
    EXPECT_THROW(record({line("S 1"), line("DA3"), brk()}), keyboard_break);
    EXPECT_EQ(dos::access(check_file_name, 0), 0);
    EXPECT_EQ(file_text("t.log"), "S 1\r\nDA3\r\n");

    script = {line("DA3"), line("F 1"), key(esc)};
    // The broken run left the position past its own steps; without this the new script would start
    // in the middle or be taken as used up.
    next_step = 0;
    logging_mode(1);   // no name typed: none is asked
    EXPECT_EQ(file_text("t.log"), "S 1\r\nDA3\r\nDA3\r\nF 1\r\n");
    EXPECT_NE(dos::access(check_file_name, 0), 0);

    // After a restart the configured default is resumed into.
    { std::ofstream check(check_file_name); }
    // Forgets the name typed earlier, as a new process would; the next line then supplies it the
    // way a configuration does.
    settings_reset();
    std::snprintf(settings.logfile, sizeof settings.logfile, "t.log");
    script = {line("F 2"), key(esc)};
    next_step = 0;
    logging_mode(1);
    EXPECT_EQ(file_text("t.log"), "S 1\r\nDA3\r\nDA3\r\nF 1\r\nF 2\r\n");
}

}  // namespace

namespace {

// Only the soft limit changes. The hard limit is read first and written back as it was, since a
// process without privileges can raise its soft limit again only as far as that.
void limit_file_size(rlim_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(logging_fixture, a_full_disk_loses_only_the_lines_that_did_not_fit) {
    // The file-size limit stands in for a full disk: writes beyond it fail.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ignoring SIGXFSZ above makes an oversized write fail with an error; by default the signal
    // would end the test process.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The limit changes between lines because the actions run inside the waits. S 1 and DA3 take 5
    // bytes each with their line ends, 10 in all; DB4 would reach 15, over the limit of 14. DB4
    // and DC5 are the two lost lines, and DD6 arrives after the limit is lifted.
    bool ended = record({line("S 1"), line("DA3"), act([] { limit_file_size(14); }), line("DB4"), line("DC5"),
                         act([] { limit_file_size(RLIM_INFINITY); }), line("DD6"), line("F 1"), key(esc)});
    // Restored before the checks, so the limit does not affect later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_TRUE(ended);
    // "S 1\r\n" and "DA3\r\n" fit (11 bytes); "DB4" would cross 14 and is cut off again.
    EXPECT_EQ(file_text("t.log"), "S 1\r\nDA3\r\nDD6\r\nF 1\r\n");
    std::string screen = screen_text();
    EXPECT_NE(screen.find("*** Cannot write to t.log"), std::string::npos) << screen;
    EXPECT_NE(screen.find("*** Recording into t.log again; 2 line(s) could not be written"), std::string::npos) << screen;
}

TEST_F(logging_fixture, a_log_that_cannot_be_opened_again_is_retried_with_each_line) {
    // The directory put in place of t.log blocks opening by that name. DB4 arrives meanwhile and
    // is lost; once the directory is gone, DC5 starts a new t.log.
    bool ended = record({line("DA3"), line("F 1"),
                         act([] { std::filesystem::rename("t.log", "kept.log"); std::filesystem::create_directory("t.log"); }),
                         line("DB4"), act([] { std::filesystem::remove("t.log"); }), line("DC5"), line("F 1"), key(esc)});
    EXPECT_TRUE(ended);
    // Had the program kept the old file open across the rename, DB4 would have landed here.
    EXPECT_EQ(file_text("kept.log"), "DA3\r\nF 1\r\n");
    EXPECT_EQ(file_text("t.log"), "DC5\r\nF 1\r\n");
    std::string screen = screen_text();
    EXPECT_NE(screen.find("*** Cannot open t.log"), std::string::npos) << screen;
    EXPECT_NE(screen.find("again; 1 line(s) could not be written"), std::string::npos) << screen;
}

// The log is kept open while the counter goes on sending; one removed
// meanwhile is made again by its name, so that the next items are in a file
// and not in the removed one's space.
TEST_F(logging_fixture, a_log_removed_while_the_counter_sends_is_made_again) {
    bool ended = record({line("DA3"), line("F 1"), act([] {
                             std::filesystem::remove("t.log");
                             const std::string more = "DB4\rF 2\r";
                             pc_uart_receive(0, reinterpret_cast<const unsigned char*>(more.data()), nullptr,
                                             static_cast<int>(more.size()));
                         }),
                         key(esc)});
    EXPECT_TRUE(ended);
    EXPECT_EQ(file_text("t.log"), "DB4\r\nF 2\r\n");
}

}  // namespace

namespace {

// A counter flat out: reads of many items each, the reader behind until it
// has taken the whole read. What it took is in the log, whole and in order,
// each time it catches up, before the next read comes (a crash then loses
// nothing that was read).
std::vector<std::string> seen_at_catch_up;

TEST_F(logging_fixture, items_read_in_a_burst_are_in_the_log_when_the_reader_catches_up) {
    std::vector<step> steps;
    std::vector<std::string> expected;
    std::string logged;
    for (int read = 0; read < 4; ++read) {
        std::string burst;
        for (int item = 1; item <= 180; ++item) {
            char text[64];
            for (const char* format : {"S 1 %04d 08:00:00", "D1 %04d +012 +034 -056 +078", "F 1 %04d"}) {
                std::snprintf(text, sizeof text, format, read * 1000 + item);
                burst += std::string(text) + "\r";
                logged += std::string(text) + "\r\n";
            }
        }
        // The read ends inside the next item: its first line is held with
        // the items before it when the reader catches up.
        burst += "D2 0000 +001\r";
        logged += "D2 0000 +001\r\n";
        steps.push_back(raw(burst));
        steps.push_back(act([] { seen_at_catch_up.push_back(file_text("t.log")); }));
        expected.push_back(logged);
    }
    steps.push_back(key(esc));   // inside an item: Escape twice
    steps.push_back(key(esc));
    seen_at_catch_up.clear();
    EXPECT_TRUE(record(steps));
    EXPECT_EQ(seen_at_catch_up, expected);
    EXPECT_EQ(file_text("t.log"), logged);
}

}  // namespace
