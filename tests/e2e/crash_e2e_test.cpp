// Recording survives being killed: velk is killed with SIGKILL at random
// moments while a counter sends, and started again each time. Every restart
// resumes recording without a question, and the log holds the lines that
// were sent, in order, none torn or doubled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support/counter_line.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string bin = std::string(VELK_BUILD_DIR);

std::vector<std::string> simulated_lines(int items) {
    std::string command = bin + "/velk-sim --file - --raw --seed 11 --items " + std::to_string(items) + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    std::string current;
    for (int c; pipe && (c = std::fgetc(pipe)) != EOF;) {
        current += static_cast<char>(c);
        if (c == '\r') {
            lines.push_back(current);
            current.clear();
        }
    }
    if (pipe) pclose(pipe);
    return lines;
}

std::vector<std::string> log_records(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> records;
    std::string record;
    while (std::getline(in, record)) records.push_back(record);   // each record ends in LF
    return records;
}

TEST(velk_crash, recording_resumes_after_every_kill_and_loses_nothing_before_the_last_end_line) {
    const int kills = getenv("CRASH_KILLS") ? atoi(getenv("CRASH_KILLS")) : 20;
    std::vector<std::string> lines = simulated_lines(3000);
    ASSERT_GT(lines.size(), 2000u);
    scratch_dir dir;
    { std::ofstream cfg("VELK.CFG"); cfg << "logfile:crash.log\n"; }
    { std::ofstream check("velk.chk"); }   // the first start resumes too

    int master = -1, slave = -1;
    char slave_name[128];
    ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::mt19937 random(20261222);
    std::size_t next_line = 0;
    // Per life: the first line sent, how many were sent, and how many of
    // them velk had recorded, up to an end line, when the test looked.
    struct life { std::size_t first, sent, must; };
    std::vector<life> lives;

    for (int round = 0; round <= kills && next_line < lines.size(); ++round) {
        pty_session velk({bin + "/velk"}, {std::string("VELK_COM1=") + slave_name, "VELK_DISPLAY=none"},
                         dir.path.string());
        ASSERT_TRUE(wait_for_line_wanted(velk)) << "round " << round << "\n" << velk.screen_text();
        EXPECT_EQ(velk.screen_text().find("Enter new name"), std::string::npos) << "a question was asked";
        const std::size_t records_before = log_records("crash.log").size();   // the last velk is gone
        life current{next_line, 0, 0};
        // Lines for `ms`, about 20 kB/s, ten times the fastest counter link.
        auto send_for = [&](int ms) {
            auto start = std::chrono::steady_clock::now();
            while (next_line < lines.size() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
                const std::string& text = lines[next_line];
                std::size_t done = 0;
                while (done < text.size()) {
                    ssize_t n = write(master, text.data() + done, text.size() - done);
                    if (n > 0) done += static_cast<std::size_t>(n);
                    else velk.pump(1);
                }
                ++next_line;
                ++current.sent;
                velk.pump(3);
            }
        };
        // Half the life, then the test waits until the log holds every line
        // up to the last end line sent (those must outlive the kill), then
        // the other half, and the kill at a moment the test does not know.
        const int run_ms = std::uniform_int_distribution<int>(150, 900)(random);
        send_for(run_ms / 2);
        for (std::size_t k = 0; k < current.sent; ++k)
            if (lines[current.first + k][0] == 'F') current.must = k + 1;
        ASSERT_TRUE(velk.wait_for([&] { return log_records("crash.log").size() >= records_before + current.must; }))
            << "round " << round << ": " << current.must << " lines sent are not in the log";
        send_for(run_ms - run_ms / 2);
        bool last_round = round == kills || next_line >= lines.size();
        if (!last_round) {
            kill(velk.pid(), SIGKILL);
            velk.wait_exit();
        } else {
            velk.pump(500);
        }
        lives.push_back(current);
        // What the dead program did not read is gone with it, as on a real line.
        char drain[4096];
        tcflush(slave, TCIFLUSH);
        while (read(master, drain, sizeof drain) > 0) {
        }
    }
    ASSERT_EQ(static_cast<int>(lives.size()), kills + 1);

    // The log, life by life: a run of the lines sent in that life, from its
    // first line on, that reaches at least the last end line sent well
    // before the kill.
    std::vector<std::string> records = log_records("crash.log");
    std::size_t at = 0;
    for (std::size_t i = 0; i < lives.size(); ++i) {
        const life& l = lives[i];
        const std::size_t must = l.must;   // lines of this life that must be there
        std::size_t k = 0;
        while (k < l.sent && at < records.size() && records[at] == lines[l.first + k]) {
            ++k;
            ++at;
        }
        EXPECT_GE(k, must) << "life " << i << ": record " << at << " is "
                           << (at < records.size() ? records[at] : std::string("(end)")) << "\n expected "
                           << (k < l.sent ? lines[l.first + k] : std::string("(none)")) << "\n k " << k << " must " << must
                           << " sent " << l.sent;
    }
    EXPECT_EQ(at, records.size()) << "records the counter never sent, or doubled";
    close(master);
    close(slave);
}

}  // namespace

namespace {


std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts velk with its COM1 on `line`, and begins a recording run into `name`.
void start_recording(pty_session& velk, const char* name) {
    ASSERT_TRUE(velk.wait_for_text("Enter a number:"));
    velk.send("2");
    ASSERT_TRUE(velk.wait_for_text("Enter new name for log file"));
    velk.send(std::string(name) + "\r");
    ASSERT_TRUE(wait_for_line_wanted(velk)) << velk.screen_text();
}

// After a resume, waits for the logging screen, finishes the item with
// `rest` and leaves with Escape. The bottom row names the file the resumed
// run records into.
void finish_resumed_run(pty_session& velk, counter_line& line, const std::string& rest, const std::string& name) {
    ASSERT_TRUE(velk.wait_for_text("Appending to the end of the file.")) << velk.screen_text();
    ASSERT_TRUE(wait_for_line_wanted(velk)) << velk.screen_text();
    EXPECT_TRUE(velk.wait_for([&] { return velk.row(25) == "Resumed run, recording into " + name; }))
        << velk.screen_text();
    line.send(rest);
    ASSERT_TRUE(velk.wait_for_text("End of data"));
    velk.send("\x1b");
    ASSERT_TRUE(velk.wait_for_text("Enter a number:"));
}

std::vector<std::string> velk_on(const counter_line& line) {
    return {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none"};
}

TEST(velk_shutdown, sigterm_keeps_the_log_and_the_check_file_and_recording_resumes) {
    scratch_dir dir;
    counter_line line;
    {
        pty_session velk({bin + "/velk"}, velk_on(line), dir.path.string());
        start_recording(velk, "run.log");
        line.send("S 0001 08:00:00 +100 Ch 1   1    \rDA3A4\rDA5\r");
        ASSERT_TRUE(velk.wait_for_text("  2"));
        kill(velk.pid(), SIGTERM);
        EXPECT_EQ(velk.wait_exit(), 0);
    }
    EXPECT_EQ(file_text("run.log"), "S 0001 08:00:00 +100 Ch 1   1    \r\nDA3A4\r\nDA5\r\n");
    EXPECT_TRUE(std::filesystem::exists("velk.chk"));
    // The next start resumes into the configured default without a question.
    { std::ofstream cfg("VELK.CFG"); cfg << "logfile:run.log\n"; }
    pty_session velk({bin + "/velk"}, velk_on(line), dir.path.string());
    finish_resumed_run(velk, line, "DA6\rF 1\r", "run.log");
    EXPECT_EQ(file_text("run.log"), "S 0001 08:00:00 +100 Ch 1   1    \r\nDA3A4\r\nDA5\r\nDA6\r\nF 1\r\n");
    EXPECT_FALSE(std::filesystem::exists("velk.chk"));
}

TEST(velk_shutdown, a_keyboard_break_while_recording_resumes_at_once) {
    scratch_dir dir;
    counter_line line;
    pty_session velk({bin + "/velk"}, velk_on(line), dir.path.string());
    start_recording(velk, "brk.log");
    line.send("DA3\r");
    ASSERT_TRUE(velk.wait_for_text("Receiving data:"));
    velk.send("\x03");
    finish_resumed_run(velk, line, "DA4\rF 1\r", "brk.log");
    EXPECT_EQ(file_text("brk.log"), "DA3\r\nDA4\r\nF 1\r\n");
}

}  // namespace
