// The soak test: a long recording run over a pseudo-terminal under faults.
// velk-sim makes the counter's lines, paced at 19200 baud and flat out in
// turn; this program hands them to velk's serial line (a pty behind a stable
// symbolic link), noting when each line went out. Meanwhile velk is killed
// and started again every 1 to 5 minutes, the line is pulled out and put
// back (as a USB adapter), velk gets a SIGTERM once and a keyboard break
// once. At the end velk must still be running and recording, and the log
// must hold every line sent up to the last end line before each fault, in
// order, with no torn, doubled or foreign record. Every byte that went on
// the line is kept in a file beside the log; soak_match walks the two
// together (see soak_match.h for what it accepts: ring overflow in the
// flat-out phases, the loss of what was unwritten at a fault).
//
// It takes VELK_SOAK_MINUTES (30 for the real run: scripts/soak.sh); without
// it the test is skipped, so that the ordinary test run stays short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include <vector>

#include "soak/soak_match.h"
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

// What went on the line, kept for the check: every byte in a file, and
// where the lives, phases and faults begin. A life is one recording run,
// from the emptying of velk's receive ring to the fault that ends it; its
// needed part ends with the last end line sent at least `settle` seconds
// before that fault.
struct sent_stream {
    std::FILE* copy = nullptr;
    std::size_t bytes = 0, lines = 0;
    std::deque<std::pair<std::size_t, double>> recent_ends;   // (offset after an end line, when)
    std::size_t older_end = 0;
    std::vector<soak_plan::life> lives{{0, 0}};
    std::vector<soak_plan::phase> phases;
    std::vector<int> phase_seeds;
    std::vector<std::size_t> faults;
    std::vector<std::string> fault_names;

    void wrote(const char* data, std::size_t n) {
        std::fwrite(data, 1, n, copy);
        bytes += n;
    }
    void line_done(char first, double at) {
        ++lines;
        if (first != 'F') return;
        recent_ends.emplace_back(bytes, at);
        while (!recent_ends.empty() && recent_ends.front().second < at - 5) {
            older_end = recent_ends.front().first;
            recent_ends.pop_front();
        }
    }
    // The end of the last end line sent by `before`.
    std::size_t end_line_by(double before) const {
        for (auto it = recent_ends.rbegin(); it != recent_ends.rend(); ++it)
            if (it->second <= before) return it->first;
        return older_end;
    }
    void fault(const std::string& name, double at, double settle, bool ends_life) {
        faults.push_back(bytes);
        char text[96];
        std::snprintf(text, sizeof text, "%s at %.0f s", name.c_str(), at);
        fault_names.push_back(text);
        if (!ends_life) return;
        lives.back().must_end = std::max(lives.back().start, end_line_by(at - settle));
        lives.push_back({bytes, 0});
    }
};

// A file's bytes, mapped read-only.
struct mapped_file {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    explicit mapped_file(const std::string& path) {
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st{};
        if (fd < 0 || fstat(fd, &st) != 0) return;
        size = static_cast<std::size_t>(st.st_size);
        if (size > 0) data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
    }
    ~mapped_file() {
        if (data != MAP_FAILED) munmap(data, size);
    }
    std::string_view view() const {
        return data == MAP_FAILED ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
    }
};

// The recording screen is up and its ring emptied: "Press ESC to stop
// logging" without the "Appending" notice that comes before it, and the
// cursor at the top left, where it shows only once velk waits after
// emptying the ring (the text alone shows a moment before that).
bool recording_screen(pty_session& velk, int ms) {
    return velk.wait_for(
        [&] {
            std::string screen = velk.screen_text();
            return screen.find("Press ESC to stop logging") != std::string::npos &&
                   screen.find("Appending to the end of the file.") == std::string::npos &&
                   velk.cursor() == std::make_pair(1, 1);
        },
        ms);
}

// The check of a soak: the log against every byte sent, with the figures
// printed per fault and per phase.
void check_soak(const sent_stream& sent, std::string_view sent_bytes, std::string_view log) {
    soak_plan plan;
    plan.sent = sent_bytes;
    plan.lives = sent.lives;
    plan.phases = sent.phases;
    plan.faults = sent.faults;
    const soak_report report = soak_match(plan, log);
    std::printf("soak: records in the log %zu (%zu whole lines)\n", report.records, report.whole_records);
    std::printf("soak: per fault, the lines sent since the one before:\n");
    for (std::size_t i = 0; i < report.by_interval.size(); ++i)
        std::printf("  %-28s %s\n", i < sent.fault_names.size() ? sent.fault_names[i].c_str() : "to the end",
                    soak_counts_text(report.by_interval[i]).c_str());
    std::printf("soak: per phase:\n");
    for (std::size_t i = 0; i < report.by_phase.size(); ++i) {
        char name[64];
        if (sent.phase_seeds[i] < 0)
            std::snprintf(name, sizeof name, "%zu last item", i);
        else
            std::snprintf(name, sizeof name, "%zu %s seed %d", i, plan.phases[i].flat ? "flat out" : "paced",
                          sent.phase_seeds[i]);
        std::printf("  %-28s %s\n", name, soak_counts_text(report.by_phase[i]).c_str());
    }
    soak_counts paced, flat;
    for (std::size_t i = 0; i < report.by_phase.size(); ++i) {
        soak_counts& into = plan.phases[i].flat ? flat : paced;
        const soak_counts& c = report.by_phase[i];
        into.sent += c.sent, into.needed += c.needed, into.recorded += c.recorded, into.missing += c.missing;
        into.torn += c.torn, into.duplicated += c.duplicated, into.out_of_order += c.out_of_order;
        into.overflow_lost += c.overflow_lost, into.late_lost += c.late_lost, into.unexplained += c.unexplained;
    }
    std::printf("soak: paced:    %s\n", soak_counts_text(paced).c_str());
    std::printf("soak: flat out: %s\n", soak_counts_text(flat).c_str());
    std::printf("soak: total:    %s\n", soak_counts_text(report.total).c_str());
    std::printf("soak: torn records: %zu at a ring overflow, %zu at a fault, %zu elsewhere\n", report.torn_at_overflow,
                report.torn_at_fault, report.torn_elsewhere);
    std::printf("soak: the log leaves the stream %zu times: %zu ring overflows (flat out), %zu to a restarted run; "
                "violations: %zu overflows in a paced phase, %zu jumps not of whole laps, %zu jumps back, %zu bytes "
                "never sent\n",
                report.overflow_jumps + report.paced_overflow_jumps + report.fault_jumps + report.odd_jumps +
                    report.backward_jumps,
                report.overflow_jumps, report.fault_jumps, report.paced_overflow_jumps, report.odd_jumps,
                report.backward_jumps, report.foreign_bytes);
    for (const std::string& problem : report.problems) std::printf("soak: violation: %s\n", problem.c_str());
    std::fflush(stdout);

    EXPECT_EQ(paced.unexplained, 0u) << "paced phases lose no needed line";
    EXPECT_EQ(flat.unexplained, 0u) << "flat-out phases lose needed lines only to ring overflow";
    EXPECT_EQ(report.total.duplicated, 0u) << "no line is recorded twice";
    EXPECT_EQ(report.total.out_of_order, 0u) << "no line is recorded after a later one";
    EXPECT_EQ(report.torn_elsewhere, 0u) << "records are torn only at a ring overflow or a fault";
    EXPECT_EQ(report.paced_overflow_jumps, 0u) << "the ring does not overflow at 19200 baud's pace";
    EXPECT_EQ(report.odd_jumps, 0u) << "bytes are lost only in whole laps of the ring";
    EXPECT_EQ(report.backward_jumps, 0u) << "the log never goes back in the stream";
    EXPECT_EQ(report.foreign_bytes, 0u) << "the log holds only bytes that were sent";
    EXPECT_TRUE(report.clean());
}

// VELK_SOAK_KEEP=DIR keeps a soak's log, its copy of the bytes sent and
// their plan in DIR, for VELK_SOAK_RECHECK=DIR to check again.
// The plan is written before the check, the two files are moved after it.
void keep_plan(const sent_stream& sent, const std::string& dir) {
    std::ofstream plan(dir + "/soak.plan");
    for (const auto& l : sent.lives) plan << "life " << l.start << ' ' << l.must_end << '\n';
    for (std::size_t i = 0; i < sent.phases.size(); ++i)
        plan << "phase " << sent.phases[i].start << ' ' << sent.phases[i].flat << ' ' << sent.phase_seeds[i] << '\n';
    for (std::size_t i = 0; i < sent.faults.size(); ++i)
        plan << "fault " << sent.faults[i] << ' ' << sent.fault_names[i] << '\n';
}
void keep_files(const std::string& dir, const std::string& copy_path) {
    std::rename("soak.log", (dir + "/soak.log").c_str());
    std::rename(copy_path.c_str(), (dir + "/soak.sent").c_str());
}

TEST(velk_soak, recheck_of_a_kept_soak) {
    const char* dir = std::getenv("VELK_SOAK_RECHECK");
    if (!dir) GTEST_SKIP() << "set VELK_SOAK_RECHECK to a folder that VELK_SOAK_KEEP filled";
    sent_stream sent;
    sent.lives.clear();
    std::ifstream plan(std::string(dir) + "/soak.plan");
    for (std::string kind; plan >> kind;) {
        if (kind == "life") {
            soak_plan::life l{};
            plan >> l.start >> l.must_end;
            sent.lives.push_back(l);
        } else if (kind == "phase") {
            soak_plan::phase p{};
            int seed = 0;
            plan >> p.start >> p.flat >> seed;
            sent.phases.push_back(p);
            sent.phase_seeds.push_back(seed);
        } else {
            std::size_t at = 0;
            std::string name;
            plan >> at;
            std::getline(plan, name);
            sent.faults.push_back(at);
            sent.fault_names.push_back(name.substr(name.empty() ? 0 : 1));
        }
    }
    ASSERT_FALSE(sent.lives.empty());
    mapped_file sent_file(std::string(dir) + "/soak.sent"), log_file(std::string(dir) + "/soak.log");
    check_soak(sent, sent_file.view(), log_file.view());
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

    sent_stream sent;
    const std::string copy_path = "soak.sent";
    sent.copy = std::fopen(copy_path.c_str(), "wb");
    ASSERT_NE(sent.copy, nullptr);
    std::vector<char> copy_buffer(1 << 20);
    std::setvbuf(sent.copy, copy_buffer.data(), _IOFBF, copy_buffer.size());
    std::deque<std::string> waiting;   // lines from velk-sim not yet on the line
    std::size_t written = 0;           // bytes of waiting.front() on the line
    int kills = 0, pulls = 0, terms = 0, breaks = 0, phases = 0;
    double flat_bytes = 0, paced_bytes = 0;

    simulator sim;
    int seed = 100;
    sent.phases.push_back({0, false});
    sent.phase_seeds.push_back(seed);
    sim.start(seed++, false);
    ++phases;
    double next_phase = after(45, 90);
    double next_kill = after(60, 300);
    std::vector<double> pull_at = {total * 0.2, total * 0.45, total * 0.85};
    double term_at = total * 0.55, break_at = total * 0.7;

    // A line being written when the fault came was not sent whole: what of
    // it went out stays in the stream, the rest is dropped.
    auto end_life = [&](const char* why) {
        if (written > 0 && !waiting.empty()) waiting.pop_front();
        written = 0;
        sent.fault(why, now(), settle, true);
    };
    // Sends what is waiting until the pty takes no more.
    auto send_some = [&] {
        for (int n = 0; n < 256 && !waiting.empty(); ++n) {
            const std::string& text = waiting.front();
            ssize_t got = write(line.master, text.data() + written, text.size() - written);
            if (got <= 0) return;
            sent.wrote(text.data() + written, static_cast<std::size_t>(got));
            (sim.flat ? flat_bytes : paced_bytes) += static_cast<double>(got);
            written += static_cast<std::size_t>(got);
            if (written < text.size()) return;
            sent.line_done(text[0], now());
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
            sent.phases.push_back({sent.bytes, flat});
            sent.phase_seeds.push_back(seed);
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
            sent.fault("line pulled", now(), settle, false);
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
    sent.phases.push_back({sent.bytes, false});
    sent.phase_seeds.push_back(-1);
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
    sent.lives.back().must_end = sent.end_line_by(now() - settle);
    ASSERT_EQ(std::fclose(sent.copy), 0);
    sent.copy = nullptr;

    const double check_start = now();
    const char* keep = std::getenv("VELK_SOAK_KEEP");
    if (keep) keep_plan(sent, keep);
    {
        mapped_file sent_file(copy_path), log_file("soak.log");
        ASSERT_EQ(sent_file.size, sent.bytes) << "the copy of what was sent";
        const std::string tail = std::string(log_file.view().substr(log_file.size > 64 ? log_file.size - 64 : 0));
        EXPECT_NE(tail.find(last_item[0] + "\n" + last_item[1] + "\n" + last_item[2] + "\n"), std::string::npos)
            << "the last item ends the log";
        std::printf("soak: %.0f s, %d phases (paced %.1f MB, flat out %.1f MB)\n", total, phases, paced_bytes / 1e6,
                    flat_bytes / 1e6);
        std::printf("soak: faults survived %d (SIGKILL %d, line pulled %d, SIGTERM %d, keyboard break %d)\n",
                    kills + pulls + terms + breaks, kills, pulls, terms, breaks);
        std::printf("soak: lines sent %zu\n", sent.lines);
        check_soak(sent, sent_file.view(), log_file.view());
        std::printf("soak: checked in %.0f s\n", now() - check_start);
    }
    if (keep) keep_files(keep, copy_path);
    line.pull();
}

}  // namespace
