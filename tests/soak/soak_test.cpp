// The soak test: a long recording run over a pseudo-terminal under faults.
// velk-sim makes the counter's lines, paced at 19200 baud and flat out in
// turn; this program hands them to velk's serial line (a pty behind a stable
// symbolic link), noting when each line went out. Meanwhile velk is killed
// and started again every 1 to 5 minutes, the line is pulled out and put
// back (as a USB adapter), velk gets a SIGTERM once and a keyboard break
// once. At the end velk must still be running and recording, and the log
// must hold every line sent up to the last end line before each fault, in
// order, with no torn, doubled or foreign record.
//
// It takes VELK_SOAK_MINUTES (30 for the real run: scripts/soak.sh); without
// it the test is skipped, so that the ordinary test run stays short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

using steady = std::chrono::steady_clock;
const std::string bin = VELK_BUILD_DIR;

double seconds_since(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }

// The counter's end of the line: a pty whose slave name is reached through a
// symbolic link that stays the same when the pty is pulled and put back. The
// test keeps the slave open too, so that a velk that was killed leaves no
// hang-up behind; what the dead program did not read is thrown away.
struct counter_line {
    std::string link;
    int master = -1, slave = -1;
    void plug() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        fcntl(master, F_SETFL, O_NONBLOCK);
        // Not inherited by velk or velk-sim: a copy held there would keep
        // a pulled pty alive, and velk would never see it go.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        const std::string fresh = link + ".new";
        unlink(fresh.c_str());
        if (symlink(name, fresh.c_str()) == 0) rename(fresh.c_str(), link.c_str());
    }
    void pull() {
        unlink(link.c_str());
        close(master);
        close(slave);
        master = slave = -1;
    }
    void discard_unread() {
        tcflush(slave, TCIFLUSH);
        char drain[4096];
        while (read(master, drain, sizeof drain) > 0) {
        }
    }
};

// velk-sim writing a ready-made log (CR line ends, as on the line) to a pipe:
// at 19200 baud's pace, or as fast as the pipe is read.
struct simulator {
    pid_t pid = -1;
    int fd = -1;
    std::string partial;
    bool flat = false;
    void start(int seed, bool flat_out) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        flat = flat_out;
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(p[0]);
            close(p[1]);
            const std::string s = std::to_string(seed);
            const std::string sim = bin + "/velk-sim";
            if (flat_out)
                execl(sim.c_str(), "velk-sim", "--file", "-", "--raw", "--seed", s.c_str(), "--items", "10000000",
                      "--fast", nullptr);
            else
                execl(sim.c_str(), "velk-sim", "--file", "-", "--raw", "--seed", s.c_str(), "--items", "10000000",
                      "--baud", "19200", "--gap", "1", nullptr);
            _exit(127);
        }
        close(p[1]);
        fd = p[0];
        fcntl(fd, F_SETFL, O_NONBLOCK);
        partial.clear();
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
        pid = fd = -1;
        partial.clear();   // a line it had not finished was never sent
    }
    // Complete lines (each ending in CR) that are ready, into `out`.
    void take_lines(std::deque<std::string>& out) {
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            partial += buffer[i];
            if (buffer[i] == '\r') {
                out.push_back(partial);
                partial.clear();
            }
        }
    }
};

// A line as the check needs it: its FNV-1a hash (a soak sends millions of
// lines; their texts are not kept), its first character and when it went.
std::uint64_t line_hash(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}
struct sent_line {
    std::uint64_t hash;
    char first;
    double at;   // seconds from the start of the soak
    bool flat;
};

// One life of velk's recording: from a (re)start or the restart of the run
// after a keyboard break, to the fault that ended it.
struct life {
    std::size_t first = 0;   // index of its first line in `sent`
    std::size_t count = 0;   // lines sent in it
    double ended_at = 0;     // time of the fault (or the end of the soak)
    std::string ended_by;
};

// The recording screen is up and its ring emptied: "Press ESC to stop
// logging" without the "Appending" notice that comes before it.
bool recording_screen(pty_session& velk, int ms) {
    return velk.wait_for(
        [&] {
            std::string screen = velk.screen_text();
            return screen.find("Press ESC to stop logging") != std::string::npos &&
                   screen.find("Appending to the end of the file.") == std::string::npos;
        },
        ms);
}

// The hash of each record of the log (each record ends in LF).
std::vector<std::uint64_t> log_records(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint64_t> records;
    std::string record;
    while (std::getline(in, record)) records.push_back(line_hash(record));
    return records;
}
// The text of record n, for a message.
std::string record_text(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string record;
    for (std::size_t i = 0; std::getline(in, record); ++i)
        if (i == n) return record;
    return "(end of the log)";
}

TEST(velk_soak, recording_under_faults_keeps_every_line_up_to_the_last_end_line_before_each) {
    const char* minutes_text = std::getenv("VELK_SOAK_MINUTES");
    if (!minutes_text) GTEST_SKIP() << "set VELK_SOAK_MINUTES (scripts/soak.sh runs 30) to soak";
    const double total = std::atof(minutes_text) * 60;
    ASSERT_GT(total, 0);
    // Fault intervals are for 30 minutes; a shorter soak shrinks them.
    const double scale = total < 1800 ? total / 1800 : 1.0;
    const double settle = 1.0;   // seconds a line has had to reach the log before a fault

    scratch_dir dir;
    { std::ofstream cfg("VELK.CFG"); cfg << "logfile:soak.log\n"; }
    { std::ofstream check("velk.chk"); }   // every start resumes the recording run
    counter_line line;
    line.link = (dir.path / "com1").string();
    line.plug();
    ASSERT_GE(line.master, 0);

    auto start_velk = [&] {
        return std::make_unique<pty_session>(
            std::vector<std::string>{bin + "/velk"},
            std::vector<std::string>{"VELK_COM1=" + line.link, "VELK_DISPLAY=none"}, dir.path.string());
    };
    std::mt19937 random(20261222);
    auto after = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random) * scale; };

    const steady::time_point t0 = steady::now();
    auto now = [&] { return seconds_since(t0); };
    std::unique_ptr<pty_session> velk = start_velk();
    ASSERT_TRUE(recording_screen(*velk, 15000)) << velk->screen_text();

    std::vector<sent_line> sent;
    std::vector<life> lives(1);
    std::deque<std::string> waiting;   // lines from velk-sim not yet on the line
    std::size_t written = 0;           // bytes of waiting.front() on the line
    int kills = 0, pulls = 0, terms = 0, breaks = 0, phases = 0;
    double flat_bytes = 0, paced_bytes = 0;

    simulator sim;
    int seed = 100;
    sim.start(seed++, false);
    ++phases;
    double next_phase = after(45, 90);
    double next_kill = after(60, 300);
    std::vector<double> pull_at = {total * 0.2, total * 0.45, total * 0.85};
    double term_at = total * 0.55, break_at = total * 0.7;

    auto end_life = [&](const char* why) {
        lives.back().ended_at = now();
        lives.back().ended_by = why;
        lives.push_back(life{sent.size(), 0, 0, ""});
        // A line being written when the fault came was not sent whole.
        if (written > 0 && !waiting.empty()) waiting.pop_front();
        written = 0;
    };
    // Sends what is waiting until the pty takes no more.
    auto send_some = [&] {
        for (int n = 0; n < 256 && !waiting.empty(); ++n) {
            const std::string& text = waiting.front();
            ssize_t got = write(line.master, text.data() + written, text.size() - written);
            if (got <= 0) return;
            written += static_cast<std::size_t>(got);
            if (written < text.size()) return;
            (sim.flat ? flat_bytes : paced_bytes) += static_cast<double>(text.size());
            sent.push_back({line_hash(text), text[0], now(), sim.flat});
            ++lives.back().count;
            waiting.pop_front();
            written = 0;
        }
    };
    // Finishes the line on the wire; false (and the soak stops) when velk
    // has taken nothing for 10 seconds.
    bool stuck = false;
    auto finish_line = [&] {
        const double give_up = now() + 10;
        while (written > 0 && !stuck) {
            send_some();
            velk->pump(1);
            stuck = now() > give_up;
        }
        if (stuck) ADD_FAILURE() << "velk takes no more bytes from the line at " << now() << " s";
        return !stuck;
    };
    // Finishes the line on the wire and lets velk take everything in.
    auto finish_and_settle = [&] {
        finish_line();
        velk->pump(static_cast<int>(settle * 1000));
    };
    auto restart = [&](const char* why) {
        ASSERT_TRUE(recording_screen(*velk, 15000)) << why << ": no recording screen\n" << velk->screen_text();
        velk->pump(50);
    };

    while (now() < total && !stuck) {
        if (sim.fd >= 0 && waiting.size() < 2000) sim.take_lines(waiting);
        send_some();
        velk->pump(1);
        const double t = now();

        if (t >= next_phase) {   // paced and flat out by turns, between two lines
            bool flat = !sim.flat;
            if (!finish_line()) break;
            velk->pump(static_cast<int>(settle * 1000));   // what was sent is taken before the next phase
            sim.stop();
            waiting.clear();
            sim.start(seed++, flat);
            ++phases;
            next_phase = t + after(45, 90);
        }
        if (t >= next_kill) {
            kill(velk->pid(), SIGKILL);
            velk->wait_exit();
            end_life("SIGKILL");
            ++kills;
            line.discard_unread();
            velk = start_velk();
            restart("after SIGKILL");
            next_kill = now() + after(60, 300);
        } else if (!pull_at.empty() && t >= pull_at.front()) {
            pull_at.erase(pull_at.begin());
            finish_and_settle();
            line.pull();
            velk->pump(2500);
            line.plug();
            ASSERT_GE(line.master, 0);
            velk->pump(2500);   // velk looks for the device again every second
            ++pulls;
        } else if (t >= term_at) {
            term_at = total * 2;
            kill(velk->pid(), SIGTERM);
            EXPECT_EQ(velk->wait_exit(), 0) << "SIGTERM ends velk cleanly";
            end_life("SIGTERM");
            ++terms;
            line.discard_unread();
            velk = start_velk();
            restart("after SIGTERM");
        } else if (t >= break_at) {
            break_at = total * 2;
            finish_and_settle();
            velk->send("\x03");
            end_life("keyboard break");
            ++breaks;
            ASSERT_TRUE(velk->wait_for_text("Appending to the end of the file.", 8000)) << velk->screen_text();
            restart("after the keyboard break");
        }
    }
    finish_line();
    sim.stop();
    waiting.clear();

    // Still running and recording: one more item, paced, must reach the log.
    velk->pump(int(settle * 1000));
    const std::vector<std::string> last_item = {"S 9999 23:59:58 +010 Ch 1   1    \r", "DA3A4\r", "F 1 0001\r"};
    for (const auto& text : last_item) {
        waiting.push_back(text);
        const double give_up = now() + 10;
        while (!waiting.empty() && now() < give_up) {
            send_some();
            velk->pump(1);
        }
        velk->pump(20);
    }
    velk->pump(int(settle * 2000));
    int status = 0;
    EXPECT_EQ(waitpid(velk->pid(), &status, WNOHANG), 0) << "velk is still running";
    EXPECT_NE(velk->screen_text().find("End of data"), std::string::npos) << velk->screen_text();
    lives.back().ended_at = now() + 2 * settle;
    lives.back().ended_by = "end of the soak";

    // The log, life by life. Each record must be a line of its life, later
    // than the one before (the lines in between are missing); a record that
    // is no such line is torn or foreign. The next life begins at the record
    // that is its first line, followed by its second.
    const std::vector<std::uint64_t> records = log_records("soak.log");
    struct tally {
        std::size_t missing = 0, torn = 0;
    } flat_tally, paced_tally, late;   // late: after the last line that had to be recorded
    std::size_t at = 0, must_total = 0, recorded_lines = 0;
    int bad_lives = 0;
    for (std::size_t i = 0; i < lives.size(); ++i) {
        const life& l = lives[i];
        std::size_t must = 0;
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> where;
        for (std::size_t k = 0; k < l.count; ++k) {
            const sent_line& s = sent[l.first + k];
            if (s.at <= l.ended_at - settle && s.first == 'F') must = k + 1;
            where[s.hash].push_back(k);
        }
        must_total += must;
        const bool has_next = i + 1 < lives.size() && lives[i + 1].count >= 2;
        const std::size_t next_first = has_next ? lives[i + 1].first : 0;
        std::size_t k = 0, first_problem = SIZE_MAX, problem_record = 0, torn_waiting = 0;
        // A missing line counts in the phase it was sent in; torn records in
        // the phase of the next line found whole after them.
        auto count = [&](std::size_t line_index, std::size_t missing, std::size_t torn) {
            const bool needed = line_index < must;
            tally& t = !needed ? late : sent[l.first + line_index].flat ? flat_tally : paced_tally;
            t.missing += missing;
            t.torn += torn;
            if (needed && first_problem == SIZE_MAX) first_problem = line_index, problem_record = at;
        };
        for (; at < records.size(); ++at) {
            if (has_next && records[at] == sent[next_first].hash && at + 1 < records.size() &&
                records[at + 1] == sent[next_first + 1].hash)
                break;
            auto found = where.find(records[at]);
            std::size_t next = SIZE_MAX;
            if (found != where.end()) {
                auto it = std::lower_bound(found->second.begin(), found->second.end(), k);
                if (it != found->second.end()) next = *it;
            }
            if (next == SIZE_MAX) {
                ++torn_waiting;
                continue;
            }
            for (std::size_t gap = k; gap < next; ++gap) count(gap, 1, 0);
            if (torn_waiting) count(next, 0, torn_waiting);
            torn_waiting = 0;
            k = next + 1;
            ++recorded_lines;
        }
        for (std::size_t gap = k; gap < l.count; ++gap) count(gap, 1, 0);
        if (torn_waiting) {
            if (l.count > 0) count(std::min(k, l.count - 1), 0, torn_waiting);
            else late.torn += torn_waiting;
        }
        if (first_problem != SIZE_MAX) {
            ++bad_lives;
            const sent_line& s = sent[l.first + first_problem];
            ADD_FAILURE() << "life " << i << " (ended by " << l.ended_by << " at " << l.ended_at << " s, " << l.count
                          << " lines, the first " << must << " needed): line " << first_problem << " (sent at " << s.at
                          << " s, " << (s.flat ? "flat out" : "paced") << ") is missing; record " << problem_record
                          << " there is " << record_text("soak.log", problem_record);
        }
    }
    EXPECT_EQ(at, records.size()) << "records after the last line sent";
    for (std::size_t k = 0; k < last_item.size(); ++k)
        EXPECT_EQ(records.size() >= last_item.size() ? records[records.size() - last_item.size() + k] : 0,
                  line_hash(last_item[k]))
            << "the last item is in the log";

    std::printf("soak: %.0f s, %d phases (paced %.1f MB, flat out %.1f MB)\n", total, phases, paced_bytes / 1e6,
                flat_bytes / 1e6);
    std::printf("soak: lines sent %zu, records in the log %zu (%zu of them lines sent), lines that had to be "
                "recorded %zu\n",
                sent.size(), records.size(), recorded_lines, must_total);
    std::printf("soak: faults survived %d (SIGKILL %d, line pulled %d, SIGTERM %d, keyboard break %d)\n",
                kills + pulls + terms + breaks, kills, pulls, terms, breaks);
    std::printf("soak: before the last end line of a life: paced %zu lines missing, %zu torn records; flat out %zu "
                "missing, %zu torn (lives with a loss: %d)\n",
                paced_tally.missing, paced_tally.torn, flat_tally.missing, flat_tally.torn, bad_lives);
    std::printf("soak: after it (lost with the fault, as allowed): %zu lines missing, %zu torn records\n", late.missing,
                late.torn);
    line.pull();
}

}  // namespace
