// The logging mode fed over a pseudo-terminal, against `cat` on the same
// kind of pty in the same run. Each figure is printed with its goal and the
// ratio to cat:
//
// 1. A display run (menu item 5) fed flat out: CPU per MB, every thread of
//    velk counted, against cat's. Goal 1.5 x cat, floor 3 x.
// 2. A recording run fed flat out over 30 MB (VELK_BENCH_MB): lines lost
//    (goal 0) and CPU per MB against cat's (goal 1.5 x, floor 3 x).
// 3. Recording paced at 10 MB/s (floor: zero loss on a quiet machine) and at
//    1 MB/s (floor: zero loss beside ./test; the ring's 32 KiB then give
//    the reader 32 ms). The machine's load average is printed beside them.
// 4. Recording with no data for 10 s: CPU share of one core, all threads.
//
// Flat out, the feeder writes as fast as the pty takes the bytes, so the
// rate is the one the pty delivers to the reader. Lines lost are lines the
// stream sent that are not in the log once velk has taken everything: the
// pty drained and velk's CPU time standing still. Only a loss at the
// floors makes the exit code 1: velk's own (cat lost nothing meanwhile),
// and at 10 MB/s only on a quiet machine (load average below a quarter of
// the cores).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

const std::string bin = VELK_BUILD_DIR;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string simulated_stream(std::size_t bytes) {
    std::string command = bin + "/velk-sim --file - --raw --seed 5 --bytes " + std::to_string(bytes) + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string stream;
    char buffer[65536];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) stream.append(buffer, n);
    if (pipe) pclose(pipe);
    return stream;
}

// CPU seconds of every thread of a process, from /proc/PID/task/*/stat.
double process_cpu_seconds(pid_t pid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks) return 0;
    unsigned long long ticks = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(folder + "/" + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(text.substr(close_paren + 2));
        std::string field;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) ticks += std::stoull(field);   // utime
            if (i == 15) {
                ticks += std::stoull(field);   // stime
                break;
            }
        }
    }
    closedir(tasks);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double load_average() {
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

// A program on a terminal of its own whose output is read and dropped, so
// that it never waits on its screen; the text it shows can be waited for.
struct program_on_pty {
    pid_t pid = -1;
    int master = -1;
    std::atomic<bool> stop{false};
    std::atomic<int> wanted_seen{0};
    std::vector<std::string> wanted;
    std::thread reader;
    program_on_pty(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                   std::vector<std::string> wait_texts)
        : wanted(std::move(wait_texts)) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm-256color", 1);
            unsetenv("DISPLAY");
            for (const auto& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        reader = std::thread([this] {
            std::string tail;
            char buffer[65536];
            while (!stop) {
                pollfd fd{master, POLLIN, 0};
                if (poll(&fd, 1, 50) <= 0) continue;
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                std::size_t next = static_cast<std::size_t>(wanted_seen.load());
                if (next < wanted.size()) {
                    tail.append(buffer, static_cast<std::size_t>(n));
                    if (tail.find(wanted[next]) != std::string::npos) {
                        wanted_seen.store(static_cast<int>(next + 1));
                        tail.clear();
                    }
                    if (tail.size() > 8192) tail.erase(0, tail.size() - 256);
                }
            }
        });
    }
    bool wait_seen(int count, int ms) {
        for (int i = 0; i < ms / 10 && wanted_seen.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return wanted_seen.load() >= count;
    }
    void type(const char* text) {
        ssize_t n = write(master, text, std::strlen(text));
        (void)n;
    }
    void end() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 500; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
        stop = true;
        if (reader.joinable()) reader.join();
        close(master);
    }
    ~program_on_pty() {
        if (pid > 0 || reader.joinable()) end();
    }
};

struct line_pty {
    int master = -1, slave = -1;
    char name[128] = "";
    line_pty() {
        openpty(&master, &slave, name, nullptr, nullptr);
        termios mode{};
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    ~line_pty() {
        close(master);
        close(slave);
    }
    // Writes the whole stream as fast as the reader takes it (rate 0), or
    // paced at `rate` bytes a second, in whole lines of at most 4 KiB.
    void feed(const std::string& bytes, double rate) {
        auto start = clock_type::now();
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (rate > 0 && static_cast<double>(done) > seconds_since(start) * rate) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            std::size_t chunk = std::min<std::size_t>(4096, bytes.size() - done);
            std::size_t line_end = bytes.rfind('\r', done + chunk - 1);
            if (line_end != std::string::npos && line_end >= done) chunk = line_end + 1 - done;
            ssize_t n = write(master, bytes.data() + done, chunk);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }
    // Bytes written but not yet read by the program on the other side.
    int unread() const {
        int waiting = 0;
        if (ioctl(slave, FIONREAD, &waiting) != 0) waiting = 0;
        return waiting;
    }
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t count_lines(const std::string& bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
}

// Lines of the stream that are in `got` whole (each record's LF dropped):
// a stretch lost in the ring leaves a torn line or none, and the rest count.
std::size_t lines_kept(const std::string& stream, const std::string& got) {
    std::string plain;
    plain.reserve(got.size());
    for (char c : got)
        if (c != '\n') plain += c;
    if (plain == stream) return count_lines(stream);
    std::unordered_set<std::string_view> lines;
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t end = stream.find('\r', at);
        lines.insert(std::string_view(stream.data() + at, end + 1 - at));
        at = end + 1;
    }
    std::size_t matched = 0;
    for (std::size_t at = 0; at < plain.size();) {
        std::size_t end = plain.find('\r', at);
        if (end == std::string::npos) break;
        if (lines.count(std::string_view(plain.data() + at, end + 1 - at))) ++matched;
        at = end + 1;
    }
    return matched;
}

struct run_result {
    double cpu_ms_per_mb = 0;
    double mb_per_s = 0;
    std::size_t lines_lost = 0;
    bool settled = true;   // the reader took everything before the bench stopped waiting
};

// Waits until the reader has taken every byte from the pty and its CPU time
// stands still for half a second (it has nothing left to do), at most
// `limit_s`. False when it did not settle.
bool wait_until_taken(const line_pty& line, pid_t pid, double limit_s) {
    auto start = clock_type::now();
    double cpu = process_cpu_seconds(pid);
    int still = 0;
    while (seconds_since(start) < limit_s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double now = process_cpu_seconds(pid);
        still = line.unread() == 0 && now == cpu ? still + 1 : 0;
        cpu = now;
        if (still >= 5) return true;
    }
    return false;
}

run_result run_velk(const std::string& stream, double rate, bool record, const fs::path& dir) {
    line_pty line;
    {
        std::ofstream cfg(dir / "VELK.CFG");
        cfg << "logfile:bench.log\n";
    }
    fs::remove(dir / "bench.log");
    std::vector<std::string> env = {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none"};
    run_result result;
    if (record) {
        // With the check file there, velk resumes a recording run at once.
        { std::ofstream check(dir / "velk.chk"); }
        program_on_pty velk({bin + "/velk"}, env, dir.string(), {"Press ESC to stop logging"});
        if (!velk.wait_seen(1, 20000)) {
            std::fprintf(stderr, "velk did not start recording\n");
            std::exit(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double cpu_before = process_cpu_seconds(velk.pid);
        auto start = clock_type::now();
        line.feed(stream, rate);
        double fed_s = seconds_since(start);
        result.settled = wait_until_taken(line, velk.pid, 120);
        double cpu = process_cpu_seconds(velk.pid) - cpu_before;
        velk.end();
        result.lines_lost = count_lines(stream) - lines_kept(stream, file_bytes((dir / "bench.log").string()));
        result.cpu_ms_per_mb = cpu * 1000 / (static_cast<double>(stream.size()) / 1e6);
        result.mb_per_s = static_cast<double>(stream.size()) / 1e6 / fed_s;
    } else {
        fs::remove(dir / "velk.chk");
        program_on_pty velk({bin + "/velk"}, env, dir.string(), {"Enter a number", "Press ESC to stop displaying"});
        if (!velk.wait_seen(1, 20000)) {
            std::fprintf(stderr, "velk did not show its menu\n");
            std::exit(2);
        }
        velk.type("5");
        if (!velk.wait_seen(2, 20000)) {
            std::fprintf(stderr, "velk did not start displaying\n");
            std::exit(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double cpu_before = process_cpu_seconds(velk.pid);
        auto start = clock_type::now();
        line.feed(stream, rate);
        double fed_s = seconds_since(start);
        result.settled = wait_until_taken(line, velk.pid, 120);
        double cpu = process_cpu_seconds(velk.pid) - cpu_before;
        velk.end();
        result.cpu_ms_per_mb = cpu * 1000 / (static_cast<double>(stream.size()) / 1e6);
        result.mb_per_s = static_cast<double>(stream.size()) / 1e6 / fed_s;
    }
    return result;
}

// cat reading the same kind of pty into a file.
run_result run_cat(const std::string& stream, double rate, const fs::path& dir) {
    line_pty line;
    std::string out = (dir / "cat.out").string();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(line.name, O_RDONLY | O_NOCTTY);
        int target = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 0);
        dup2(target, 1);
        execlp("cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = clock_type::now();
    line.feed(stream, rate);
    double fed_s = seconds_since(start);
    run_result result;
    result.settled = wait_until_taken(line, pid, 120);
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.lines_lost = count_lines(stream) - lines_kept(stream, file_bytes(out));
    result.cpu_ms_per_mb = cpu * 1000 / (static_cast<double>(stream.size()) / 1e6);
    result.mb_per_s = static_cast<double>(stream.size()) / 1e6 / fed_s;
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double idle_share(const fs::path& dir, double seconds) {
    line_pty line;
    { std::ofstream check(dir / "velk.chk"); }
    program_on_pty velk({bin + "/velk"}, {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none"}, dir.string(),
                        {"Press ESC to stop logging"});
    velk.wait_seen(1, 20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double before = process_cpu_seconds(velk.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double after = process_cpu_seconds(velk.pid);
    velk.end();
    return (after - before) / seconds;
}

struct flat_out {
    std::vector<double> velk_cpu, cat_cpu, velk_rate, cat_rate;
    std::size_t lost = 0, cat_lost = 0;
    bool settled = true;
};

void print_cpu(const char* what, const flat_out& runs) {
    double velk_min = smallest(runs.velk_cpu), velk_median = median(runs.velk_cpu);
    double cat_min = smallest(runs.cat_cpu), cat_median = median(runs.cat_cpu);
    std::printf("  %s CPU per MB: velk %.2f / %.2f ms (min / median), cat %.2f / %.2f ms; ratio %.2f / %.2f x "
                "(goal <= 1.5, floor 3)\n",
                what, velk_min, velk_median, cat_min, cat_median, velk_min / cat_min, velk_median / cat_median);
    std::printf("  %s rate the pty delivered: velk %.1f MB/s, cat %.1f MB/s (medians)\n", what, median(runs.velk_rate),
                median(runs.cat_rate));
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const double megabytes = std::getenv("VELK_BENCH_MB") ? std::atof(std::getenv("VELK_BENCH_MB")) : 30.0;
    const int rounds = std::getenv("VELK_BENCH_ROUNDS") ? std::atoi(std::getenv("VELK_BENCH_ROUNDS")) : 3;
    std::string stream = simulated_stream(static_cast<std::size_t>(megabytes * 1e6));
    std::string slow_stream = simulated_stream(static_cast<std::size_t>(std::min(megabytes, 10.0) * 1e6));
    fs::path dir = fs::temp_directory_path() / ("velk-bench-logging-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("stream: %zu bytes, %zu lines of the simulator; %d rounds; load average %.1f on %ld cores\n",
                stream.size(), count_lines(stream), rounds, load_average(), sysconf(_SC_NPROCESSORS_ONLN));

    flat_out display, recording;
    for (int round = 0; round < rounds; ++round) {
        run_result cat = run_cat(stream, 0, dir);
        run_result shown = run_velk(stream, 0, false, dir);
        run_result recorded = run_velk(stream, 0, true, dir);
        std::printf("  round %d: cat %.2f ms/MB %zu lost | display %.2f ms/MB | recording %.2f ms/MB %zu lines lost%s\n",
                    round + 1, cat.cpu_ms_per_mb, cat.lines_lost, shown.cpu_ms_per_mb, recorded.cpu_ms_per_mb,
                    recorded.lines_lost, recorded.settled && shown.settled ? "" : " (velk had not settled)");
        for (flat_out* runs : {&display, &recording}) {
            runs->cat_cpu.push_back(cat.cpu_ms_per_mb);
            runs->cat_rate.push_back(cat.mb_per_s);
            runs->cat_lost += cat.lines_lost;
        }
        display.velk_cpu.push_back(shown.cpu_ms_per_mb);
        display.velk_rate.push_back(shown.mb_per_s);
        recording.velk_cpu.push_back(recorded.cpu_ms_per_mb);
        recording.velk_rate.push_back(recorded.mb_per_s);
        recording.lost += recorded.lines_lost;
        recording.settled = recording.settled && recorded.settled;
    }
    std::printf("display run flat out over a pty, %.0f MB:\n", megabytes);
    print_cpu("display", display);
    std::printf("recording run flat out over a pty, %.0f MB:\n", megabytes);
    std::printf("  lines lost: velk %zu of %zu (goal 0), cat %zu\n", recording.lost,
                count_lines(stream) * static_cast<std::size_t>(rounds), recording.cat_lost);
    print_cpu("recording", recording);

    // Paced: 10 MB/s over the whole stream, 1 MB/s over at most 10 MB.
    bool floors_met = true;
    struct paced_case {
        double rate;
        const std::string* bytes;
        const char* floor;
        bool quiet_only;   // the floor holds on a quiet machine only
    };
    const double cores = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    for (const paced_case& paced : {paced_case{10e6, &stream, "floor 0 on a quiet machine", true},
                                    paced_case{1e6, &slow_stream, "floor 0 beside ./test", false}}) {
        double load = load_average();
        // Quiet: a load average below a quarter of the cores.
        const bool held = !paced.quiet_only || load < cores / 4;
        run_result cat = run_cat(*paced.bytes, paced.rate, dir);
        run_result velk = run_velk(*paced.bytes, paced.rate, true, dir);
        std::printf("recording paced at %.0f MB/s, %.0f MB, load average %.1f: lines lost velk %zu of %zu (%s), "
                    "cat %zu; CPU per MB velk %.2f ms, cat %.2f ms, ratio %.2f x%s%s\n",
                    paced.rate / 1e6, static_cast<double>(paced.bytes->size()) / 1e6, load, velk.lines_lost,
                    count_lines(*paced.bytes), paced.floor, cat.lines_lost, velk.cpu_ms_per_mb, cat.cpu_ms_per_mb,
                    velk.cpu_ms_per_mb / cat.cpu_ms_per_mb, velk.settled ? "" : " (velk had not settled)",
                    held ? "" : " (machine busy: the quiet floor does not apply)");
        // Only a loss velk made counts: lines missing once velk had taken
        // every byte, and none lost by cat on the same machine meanwhile.
        if (held && velk.lines_lost > 0 && velk.settled && cat.lines_lost == 0) floors_met = false;
    }

    double idle = idle_share(dir, 10.0);
    std::printf("idle recording, 10 s: %.2f%% of one core, every thread (goal < 1%%)\n", idle * 100.0);
    fs::remove_all(dir);
    return floors_met ? 0 : 1;
}
