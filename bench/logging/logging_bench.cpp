// Recording throughput and idle cost of the logging mode.
//
// 1. A recording run fed flat out over a pseudo-terminal with the
//    simulator's lines for about 30 s (VELK_BENCH_SECONDS): lines a second
//    recorded, and whether every line arrived. The peer is `cat` reading
//    the same kind of pty into a file, fed the same way, in the same run.
// 2. Recording with no data for 10 s: CPU time used, as a share of a core.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

const std::string bin = VELK_BUILD_DIR;

// Collects everything velk-sim writes to its standard output until end of file. If popen fails the
// loop never runs and the result is an empty string. Records in this stream end in CR, which all
// the line handling below relies on.
std::string simulated_stream(int items) {
    std::string command = bin + "/velk-sim --file - --raw --seed 5 --items " + std::to_string(items) + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, n);
    if (pipe) pclose(pipe);
    return bytes;
}

// A program on a terminal of its own whose output is read and dropped, so
// that it never waits on its screen.
struct program_on_pty {
    // Child process id. end() sets it back to -1 once the child is reaped, so that no later call
    // signals or waits for it again.
    pid_t pid = -1;
    int master = -1;
    // Set by end() and read by the reader thread between polls, hence atomic.
    std::atomic<bool> stop{false};
    // Set by the reader thread once the wanted text has appeared, and polled by wait_seen() from
    // the main thread.
    std::atomic<bool> seen{false};
    std::string wanted;
    // Started at the end of the constructor body, when the members it reads are already set. It
    // must be joined before master is closed.
    std::thread reader;
    program_on_pty(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                   const std::string& wait_text)
        : wanted(wait_text) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        // The child gets the slave side as its controlling terminal and as descriptors 0, 1 and 2,
        // with a screen of 80 by 25.
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm-256color", 1);
            unsetenv("DISPLAY");
            // putenv keeps the pointer it is given, so each entry needs a copy of its own. The
            // copies need no freeing, since execv replaces the process image.
            for (const auto& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only if execv fails. _exit skips the exit handlers and stdio flushing
            // inherited from the parent, which would otherwise run twice.
            _exit(127);
        }
        reader = std::thread([this] {
            std::string tail;
            char buffer[65536];
            while (!stop) {
                // The 50 ms timeout bounds how long end() waits for the thread when the program
                // prints nothing.
                pollfd fd{master, POLLIN, 0};
                if (poll(&fd, 1, 50) <= 0) continue;
                ssize_t n = read(master, buffer, sizeof buffer);
                // Once the program has gone and the slave side is closed, read reports an error or
                // end of file, and the thread ends by itself.
                if (n <= 0) break;
                if (!seen && !wanted.empty()) {
                    tail.append(buffer, static_cast<std::size_t>(n));
                    if (tail.find(wanted) != std::string::npos) seen = true;
                    // Trimming comes after the search and keeps the last 256 bytes, so a text
                    // split between two reads is still found if it is shorter than that. A tail of
                    // 5,000 bytes loses its first 4,744.
                    if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
                }
            }
        });
    }
    // Checks every 10 ms, so 10000 means up to 1,000 sleeps, about 10 s. Returns at once if the
    // text has already been seen.
    bool wait_seen(int ms) {
        for (int i = 0; i < ms / 10 && !seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return seen;
    }
    // User plus system time of the child so far. It must be called before end(), which resets pid.
    // With 100 clock ticks a second, 30 user and 20 system ticks give 0.5 s.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the command name in parentheses and may itself hold spaces or
        // parentheses, so the search is for the last one. Skipping ") " makes the first field read
        // number 3, which is where the loop starts counting.
        std::size_t close_paren = text.rfind(')');
        std::istringstream fields(text.substr(close_paren + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) { stime = std::stoul(field); break; }
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Asks with SIGTERM, waits up to 200 times 10 ms, then uses SIGKILL. The reader keeps draining
    // the terminal meanwhile, so the program cannot block on its last output. Only then is the
    // thread stopped and joined, and master closed after it, because the thread still polls that
    // descriptor.
    void end() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 200; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) { pid = -1; break; }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid > 0) { kill(pid, SIGKILL); waitpid(pid, nullptr, 0); pid = -1; }
        }
        stop = true;
        if (reader.joinable()) reader.join();
        close(master);
    }
    // After an explicit end() both tests are false, so master is not closed a second time.
    ~program_on_pty() { if (pid > 0 || reader.joinable()) end(); }
};

// The serial line of the benchmark: bytes written to master are what a program opening `name`
// reads. The slave is held open here too, so the line stays up before the reader opens it and
// after it closes it.
struct line_pty {
    int master = -1, slave = -1;
    char name[128] = "";
    line_pty() {
        openpty(&master, &slave, name, nullptr, nullptr);
        termios mode{};
        tcgetattr(slave, &mode);
        // Raw mode is needed for the bytes to pass unchanged. The default terminal mode would turn
        // each CR into LF, hold input back until a line is complete, and echo it to the master,
        // where nobody reads.
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    ~line_pty() { close(master); close(slave); }
    // Writes for at most `seconds`, as fast as the reader takes the bytes
    // (rate 0) or paced at `rate` bytes a second; returns the bytes written,
    // always whole lines.
    std::size_t feed(const std::string& bytes, double seconds, double rate) {
        auto start = clock_type::now();
        auto end = start + std::chrono::duration<double>(seconds);
        std::size_t done = 0;
        while (done < bytes.size() && clock_type::now() < end) {
            if (rate > 0) {
                // Bytes that should have gone out by now: at 1,000,000 a second, 500,000 after
                // half a second. If more than that is written, the loop sleeps briefly and looks
                // again.
                double due = std::chrono::duration<double>(clock_type::now() - start).count() * rate;
                if (static_cast<double>(done) > due) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
            }
            std::size_t chunk = std::min<std::size_t>(4096, bytes.size() - done);
            std::size_t line_end = bytes.rfind('\r', done + chunk - 1);
            // Cuts the chunk just after its last CR. With done at 0 and that CR at index 4090,
            // 4,091 bytes are written. A CR found before done belongs to bytes already sent, so a
            // line longer than the chunk goes out in pieces.
            if (line_end != std::string::npos && line_end >= done) chunk = line_end + 1 - done;
            ssize_t n = write(master, bytes.data() + done, chunk);
            // A short write advances only by what was taken, and a failed one is tried again until
            // the time is up.
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        // Counts only up to the last CR written: with 100 bytes done and that CR at index 89, the
        // result is 90.
        return bytes.rfind('\r', done - 1) + 1;
    }
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t count_lines(const std::string& bytes, std::size_t length) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(length), '\r'));
}

// The log as the counter's stream: each record's LF removed.
std::string without_lf(const std::string& log) {
    std::string out;
    out.reserve(log.size());
    for (char c : log)
        if (c != '\n') out += c;
    return out;
}

struct feed_result {
    double seconds;
    std::size_t lines_sent;
    std::size_t lines_recorded;   // whole lines that arrived, in order
    bool complete;
};

// Whole lines of `got` that are lines the stream sent: a stretch lost in
// the ring leaves a torn line or none, and the rest still count.
std::size_t matching_lines(const std::string& stream, std::size_t sent, const std::string& got) {
    // The views point into stream, so no line is copied, and stream must outlive the set. `sent`
    // has to end just after a CR, as feed() returns it, for the search below to find every line
    // end.
    std::unordered_set<std::string_view> lines;
    for (std::size_t at = 0; at < sent;) {
        std::size_t end = stream.find('\r', at);
        lines.insert(std::string_view(stream.data() + at, end + 1 - at));
        at = end + 1;
    }
    std::size_t matched = 0;
    for (std::size_t at = 0; at < got.size();) {
        std::size_t end = got.find('\r', at);
        // A last piece without its CR is a torn line and is not counted.
        if (end == std::string::npos) break;
        if (lines.count(std::string_view(got.data() + at, end + 1 - at))) ++matched;
        at = end + 1;
    }
    return matched;
}

feed_result run_velk(const std::string& stream, double seconds, double rate, const fs::path& dir) {
    line_pty line;
    { std::ofstream cfg(dir / "VELK.CFG"); cfg << "logfile:bench.log\n"; }
    { std::ofstream check(dir / "velk.chk"); }
    // The same directory serves several runs, and a log left by an earlier one would count towards
    // the size waited for below.
    fs::remove(dir / "bench.log");
    program_on_pty velk({bin + "/velk"}, {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none"}, dir.string(),
                        "Press ESC to stop logging");
    if (!velk.wait_seen(10000)) {
        std::fprintf(stderr, "velk did not start recording\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = clock_type::now();
    std::size_t sent = line.feed(stream, seconds, rate);
    // Wait until the log has every byte sent, or stops growing.
    std::size_t expected = sent + count_lines(stream, sent);
    std::uintmax_t last = 0;
    auto done_at = clock_type::now();
    // Gives up after 50 polls without growth, about 1 s. Each growth moves done_at forward, so
    // that idle second is not charged to the run. The log has an LF added per record: 90 bytes in
    // 3 lines are complete at 93.
    for (int still = 0; still < 50;) {
        std::error_code error;
        std::uintmax_t size = fs::file_size(dir / "bench.log", error);
        // On failure file_size returns the largest possible value, which would pass as complete
        // without the error test.
        if (!error && size >= expected) { done_at = clock_type::now(); break; }
        if (size == last) ++still; else { still = 0; done_at = clock_type::now(); }
        last = size;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ended before the log is read, so that the file no longer changes.
    velk.end();
    std::string log = without_lf(file_bytes((dir / "bench.log").string()));
    bool complete = log.size() == sent && log.compare(0, sent, stream, 0, sent) == 0;
    return {std::chrono::duration<double>(done_at - start).count(), count_lines(stream, sent),
            complete ? count_lines(stream, sent) : matching_lines(stream, sent, log), complete};
}

feed_result run_cat(const std::string& stream, double seconds, double rate, const fs::path& dir) {
    line_pty line;
    std::string out = (dir / "cat.out").string();
    pid_t pid = fork();
    if (pid == 0) {
        // O_NOCTTY keeps the line from becoming cat's controlling terminal.
        int fd = open(line.name, O_RDONLY | O_NOCTTY);
        int target = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 0);
        dup2(target, 1);
        execlp("cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = clock_type::now();
    std::size_t sent = line.feed(stream, seconds, rate);
    auto done_at = clock_type::now();
    for (int still = 0; still < 50;) {
        std::error_code error;
        if (fs::file_size(out, error) >= sent) { done_at = clock_type::now(); break; }
        ++still;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // cat gets no end of file while this process holds the line open, so it has to be stopped by a
    // signal.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::string got = file_bytes(out);
    bool complete = got.size() == sent && got.compare(0, sent, stream, 0, sent) == 0;
    return {std::chrono::duration<double>(done_at - start).count(), count_lines(stream, sent),
            complete ? count_lines(stream, sent) : matching_lines(stream, sent, got), complete};
}

// Opens a line but feeds nothing to it, and samples the CPU time before and after the wait. It
// writes no VELK.CFG; main calls it after run_velk, which puts one in the same directory. 0.05 s
// used over 10 s gives 0.005, printed as 0.50%.
double idle_share(const fs::path& dir, double seconds) {
    line_pty line;
    { std::ofstream check(dir / "velk.chk"); }
    program_on_pty velk({bin + "/velk"}, {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none"}, dir.string(),
                        "Press ESC to stop logging");
    velk.wait_seen(10000);
    // Keeps the cost of starting up out of the first sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double before = velk.cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double after = velk.cpu_seconds();
    velk.end();
    return (after - before) / seconds;
}

// Rates use the lines that arrived, not those sent, so losses lower them. A ratio above 1 means
// velk recorded faster than cat.
void report(const char* title, const feed_result& velk, const feed_result& cat) {
    double velk_rate = static_cast<double>(velk.lines_recorded) / velk.seconds;
    double cat_rate = static_cast<double>(cat.lines_recorded) / cat.seconds;
    std::printf("%s\n", title);
    std::printf("  velk  %9.0f lines/s recorded, %zu of %zu lines, %zu lost\n", velk_rate, velk.lines_recorded,
                velk.lines_sent, velk.lines_sent - velk.lines_recorded);
    std::printf("  cat   %9.0f lines/s, %zu of %zu lines, %zu lost\n", cat_rate, cat.lines_recorded, cat.lines_sent,
                cat.lines_sent - cat.lines_recorded);
    std::printf("  ratio velk / cat: %.3f\n", velk_rate / cat_rate);
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    double seconds = std::getenv("VELK_BENCH_SECONDS") ? std::atof(std::getenv("VELK_BENCH_SECONDS")) : 30.0;
    // One stream serves all four runs. Feeding stops at its end or when the time is up, whichever
    // comes first, so a fast run can be shorter than `seconds`.
    std::string stream = simulated_stream(400000);
    fs::path dir = fs::temp_directory_path() / ("velk-bench-logging-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("stream: %zu bytes, %zu lines of the simulator\n", stream.size(), count_lines(stream, stream.size()));

    // Flat out: as fast as the pty takes bytes.
    feed_result cat = run_cat(stream, seconds, 0, dir);
    feed_result velk = run_velk(stream, seconds, 0, dir);
    char title[128];
    std::snprintf(title, sizeof title, "recording flat out over a pty, %.0f s:", seconds);
    report(title, velk, cat);
    // Paced at 1 MB/s, 500 times the fastest counter link (19200 baud).
    const double paced = 1e6;
    feed_result cat_paced = run_cat(stream, seconds, paced, dir);
    feed_result velk_paced = run_velk(stream, seconds, paced, dir);
    std::snprintf(title, sizeof title, "recording paced at 1 MB/s over a pty, %.0f s:", seconds);
    report(title, velk_paced, cat_paced);

    double idle = idle_share(dir, 10.0);
    std::printf("idle recording, 10 s: %.2f%% of one core (target under 1%%)\n", idle * 100.0);
    fs::remove_all(dir);
    // Only the paced run decides the exit status; lines lost flat out and the idle share are just
    // reported.
    return velk_paced.complete ? 0 : 1;
}
