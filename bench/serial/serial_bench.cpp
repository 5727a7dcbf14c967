// Serial link benchmark, two parts in one run.
//
// 1. Throughput: velk-sim sends flat out over a pseudo-terminal; velk's
//    path (tty device, receiving thread, emulated UART, rx_interrupt, ring,
//    rx_read_line) takes the lines, and the bytes are checked against the
//    simulator's own file output (zero loss). Beside it, cat reads the same
//    kind of pty fed the same way, to /dev/null. Reported: MB/s and CPU
//    time per MB of each, medians over the runs, and the ratios.
// 2. Idle: the velk program in menu item 6 (the dumb terminal) on a pty,
//    with its COM1 on a second pty that sends nothing, for 10 s: CPU share
//    of one core, every thread of the process counted. Then the time until
//    a byte from the counter's side shows on velk's screen and until a typed
//    key reaches the counter's side.
// 3. Sustained: velk-sim paced at 2 MB/s (twice the target) for about 10 s.
//
// Flat out, velk-sim sends some 30 MB/s; the ring's 32767 bytes then last
// about a millisecond, so a reader thread kept off the core for longer loses
// whole ring-fulls, as the ring's overflow rule says. The loss of each run
// is reported.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "host/host_init.h"
#include "host/serial_host.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/pc.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct run_result {
    double mb_per_s = 0;
    double cpu_ms_per_mb = 0;
    bool lossless = true;
    long long lost = 0;
};

// Flat out, or paced at `baud` (10 bits a byte) with no quiet spells.
std::vector<std::string> sim_args(long long bytes, long baud = 0) {
    std::vector<std::string> args = {"--bytes", std::to_string(bytes), "--seed", "11", "--quiet"};
    if (baud) {
        args.insert(args.end(), {"--baud", std::to_string(baud), "--gap", "0"});
    } else {
        args.push_back("--fast");
    }
    return args;
}

// velk's receive path in this process.
run_result run_velk(long long bytes, const std::string& expected, long baud = 0) {
    std::vector<std::string> args = {"--pty"};
    for (const auto& arg : sim_args(bytes, baud)) args.push_back(arg);
    child_process sim = child_start(built_program("velk-sim"), args);
    std::string path = child_read_line(sim);
    setenv("VELK_COM1", path.c_str(), 1);

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = steady::now();
    host_serial_init();
    link_open(1);
    aux_setup(0, 19200, 'E', 7, 1);
    // The simulator sends from its start; a byte that reached the UART
    // before the routine was installed is dropped by aux_install_isr, so
    // the stream may lack its first byte.
    std::string received;
    received.reserve(expected.size());
    // Should bytes be lost, the reader would wait for ever: once the
    // simulator has ended (it ends when every byte has been taken from the
    // pty), an Escape ends the wait.
    std::thread watchdog([&sim] {
        int status = 0;
        waitpid(sim.pid, &status, 0);
        sim.pid = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        console_push_key(27);
        event_notify();
    });
    char buffer[82];
    while (received.size() + 1 < expected.size() || received.empty() || received.back() != '\r') {
        char* line = rx_read_line(buffer, 80);
        if (!line) break;
        received += line;
    }
    double elapsed = seconds_since(start);
    getrusage(RUSAGE_SELF, &after);
    aux_remove(0);
    serial_host_stop();
    watchdog.join();
    child_wait(sim);
    in_flush();

    run_result result;
    double megabytes = static_cast<double>(received.size()) / 1e6;
    result.mb_per_s = megabytes / elapsed;
    result.cpu_ms_per_mb = (cpu_seconds(after) - cpu_seconds(before)) * 1000 / megabytes;
    result.lossless = received == expected || received == expected.substr(1);
    result.lost = static_cast<long long>(expected.size()) - static_cast<long long>(received.size());
    return result;
}

// cat on the same kind of pty, to /dev/null.
run_result run_cat(long long bytes, std::size_t expected_size) {
    std::vector<std::string> args = {"--pty"};
    for (const auto& arg : sim_args(bytes)) args.push_back(arg);
    child_process sim = child_start(built_program("velk-sim"), args);
    std::string path = child_read_line(sim);
    auto start = steady::now();
    pid_t cat = fork();
    if (cat == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);   // "Input/output error" when the pty closes
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // velk-sim ends once cat has taken every byte; cat ends at the hangup.
    child_wait(sim);
    int status = 0;
    rusage usage{};
    wait4(cat, &status, 0, &usage);
    double elapsed = seconds_since(start);
    run_result result;
    double megabytes = static_cast<double>(expected_size) / 1e6;
    result.mb_per_s = megabytes / elapsed;
    result.cpu_ms_per_mb = cpu_seconds(usage) * 1000 / megabytes;
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU seconds of every thread of a process, from /proc/PID/task/*/stat
// (user and system time).
double process_cpu_seconds(pid_t pid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks) return 0;
    unsigned long long ticks = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string name = folder + "/" + entry->d_name + "/stat";
        std::FILE* file = std::fopen(name.c_str(), "r");
        if (!file) continue;
        char text[1024];
        std::size_t n = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        text[n] = '\0';
        const char* fields = std::strrchr(text, ')');
        unsigned long long utime = 0, stime = 0;
        // After the name: state, then fields 4..13, then utime and stime.
        if (fields && std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2)
            ticks += utime + stime;
    }
    closedir(tasks);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads what is there on `fd` within `ms`, appending it.
void read_some(int fd, std::string& into, int ms) {
    pollfd ready{fd, POLLIN, 0};
    auto until = steady::now() + std::chrono::milliseconds(ms);
    while (steady::now() < until) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count());
        if (poll(&ready, 1, std::max(left, 0)) <= 0) return;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

// The text of terminal output without its escape sequences (CSI ... final
// byte, and ESC ( B character set selections).
std::string plain_text(const std::string& output) {
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] != '\x1b') {
            text += output[i];
            continue;
        }
        if (i + 1 < output.size() && output[i + 1] == '[') {
            i += 2;
            while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
        } else {
            i += 2;
        }
    }
    return text;
}

// Milliseconds until `needle` appears on `fd`, or -1.
double wait_for_text(int fd, const std::string& needle, std::string& seen) {
    auto start = steady::now();
    while (seconds_since(start) < 2) {
        if (plain_text(seen).find(needle) != std::string::npos) return seconds_since(start) * 1000;
        read_some(fd, seen, 1);
    }
    return -1;
}

void idle_part(int idle_seconds) {
    // The counter's side: a pty of our own, raw.
    int counter_master = -1, counter_slave = -1;
    char counter_path[128];
    if (openpty(&counter_master, &counter_slave, counter_path, nullptr, nullptr) != 0) {
        std::printf("idle: no pty\n");
        return;
    }
    termios raw{};
    tcgetattr(counter_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(counter_slave, TCSANOW, &raw);
    close(counter_slave);

    char folder[] = "/tmp/velk-bench-XXXXXX";
    if (!mkdtemp(folder)) return;
    winsize size{25, 80, 0, 0};
    int screen = -1;
    pid_t velk = forkpty(&screen, nullptr, nullptr, &size);
    if (velk == 0) {
        if (chdir(folder) != 0) _exit(127);
        setenv("TERM", "xterm", 1);
        setenv("VELK_COM1", counter_path, 1);
        setenv("VELK_DISPLAY", "none", 1);
        std::string program = built_program("velk");
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    read_some(screen, seen, 1500);   // the menu
    ssize_t typed = write(screen, "6", 1);
    (void)typed;
    if (wait_for_text(screen, "Press ESC to quit", seen) < 0) {
        std::printf("idle: velk did not reach the dumb terminal; its screen:\n%s\n", seen.c_str());
        kill(velk, SIGKILL);
        waitpid(velk, nullptr, 0);
        return;
    }
    read_some(screen, seen, 500);

    double cpu_before = process_cpu_seconds(velk);
    auto start = steady::now();
    while (seconds_since(start) < idle_seconds) read_some(screen, seen, 200);
    double wall = seconds_since(start);
    double cpu = process_cpu_seconds(velk) - cpu_before;
    std::printf("idle: dumb terminal %.1f s, CPU %.2f ms = %.4f%% of one core, every thread (goal < 1%%)\n", wall,
                cpu * 1000, cpu / wall * 100);

    // A byte from the counter to the screen, a key to the counter.
    std::vector<double> byte_ms, key_ms;
    for (int i = 0; i < 10; ++i) {
        std::string mark = "Z" + std::to_string(1000 + i);
        auto sent = steady::now();
        ssize_t n = write(counter_master, (mark + "\r").data(), mark.size() + 1);
        (void)n;
        std::size_t from = seen.size();
        std::string tail;
        while (seconds_since(sent) < 2 && plain_text(seen.substr(from)).find(mark) == std::string::npos)
            read_some(screen, seen, 1);
        byte_ms.push_back(seconds_since(sent) * 1000);

        std::string got;
        sent = steady::now();
        char key = static_cast<char>('a' + i);
        n = write(screen, &key, 1);
        while (seconds_since(sent) < 2 && got.find(key) == std::string::npos) read_some(counter_master, got, 1);
        key_ms.push_back(seconds_since(sent) * 1000);
        read_some(screen, seen, 20);
    }
    std::printf("idle: byte to screen median %.2f ms, max %.2f ms; key to counter median %.2f ms, max %.2f ms "
                "(goal 10 ms)\n",
                median(byte_ms), *std::max_element(byte_ms.begin(), byte_ms.end()), median(key_ms),
                *std::max_element(key_ms.begin(), key_ms.end()));

    ssize_t n = write(screen, "\x1b", 1);
    (void)n;
    kill(velk, SIGTERM);
    waitpid(velk, nullptr, 0);
    close(screen);
    close(counter_master);
    std::string cleanup = std::string("rm -rf ") + folder;
    if (std::system(cleanup.c_str()) != 0) std::printf("idle: %s left behind\n", folder);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    long long megabytes = argc > 1 ? std::atoll(argv[1]) : 16;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    if (megabytes < 1 || runs < 1 || idle_seconds < 0) {
        std::fprintf(stderr, "usage: bench_serial [MEGABYTES_PER_RUN] [RUNS] [IDLE_SECONDS]\n");
        return 2;
    }
    long long bytes = megabytes * 1000000;

    // The stream the simulator sends, from its file output.
    int code = 0;
    std::vector<std::string> args = {"--file", "-", "--raw"};
    for (const auto& arg : sim_args(bytes)) args.push_back(arg);
    std::string expected = child_run(built_program("velk-sim"), args, &code);
    if (code != 0 || expected.empty()) {
        std::fprintf(stderr, "bench_serial: velk-sim failed\n");
        return 1;
    }
    std::printf("throughput: %zu bytes per run, %d runs, velk-sim flat out over a pty\n", expected.size(), runs);

    std::vector<double> velk_rate, velk_cpu, cat_rate, cat_cpu;
    bool lossless = true;
    for (int run = 0; run < runs; ++run) {
        run_result velk = run_velk(bytes, expected);
        run_result cat = run_cat(bytes, expected.size());
        std::printf("  run %d: velk %.1f MB/s %.2f ms CPU/MB %s | cat %.1f MB/s %.2f ms CPU/MB\n", run + 1,
                    velk.mb_per_s, velk.cpu_ms_per_mb, velk.lossless ? "no loss" : ("LOSS " + std::to_string(velk.lost)).c_str(), cat.mb_per_s,
                    cat.cpu_ms_per_mb);
        velk_rate.push_back(velk.mb_per_s);
        velk_cpu.push_back(velk.cpu_ms_per_mb);
        cat_rate.push_back(cat.mb_per_s);
        cat_cpu.push_back(cat.cpu_ms_per_mb);
        lossless = lossless && velk.lossless;
    }
    double rate = median(velk_rate), cpu = median(velk_cpu), peer_rate = median(cat_rate), peer_cpu = median(cat_cpu);
    double cpu_min = *std::min_element(velk_cpu.begin(), velk_cpu.end());
    double peer_cpu_min = *std::min_element(cat_cpu.begin(), cat_cpu.end());
    std::printf("throughput: velk median %.1f MB/s, cat median %.1f MB/s; loss: %s (goal: zero loss flat out)\n", rate,
                peer_rate, lossless ? "none in any run" : "ring overflow in some runs (see above)");
    std::printf("cpu per MB: velk %.2f / %.2f ms (min / median), cat %.2f / %.2f ms, ratio %.2f / %.2f x "
                "(goal <= 1.5, floor 3)\n",
                cpu_min, cpu, peer_cpu_min, peer_cpu, cpu_min / peer_cpu_min, cpu / peer_cpu);

    // Sustained: paced at 2 MB/s, twice the target, for about 10 s.
    constexpr long paced_baud = 20000000;
    long long paced_bytes = 20000000;
    std::vector<std::string> paced_file = {"--file", "-", "--raw"};
    for (const auto& arg : sim_args(paced_bytes, paced_baud)) paced_file.push_back(arg);
    paced_file.push_back("--fast");   // the same bytes, without waiting for them
    std::string paced_expected = child_run(built_program("velk-sim"), paced_file, &code);
    run_result paced = run_velk(paced_bytes, paced_expected, paced_baud);
    std::printf("sustained: velk-sim paced at 2 MB/s, %zu bytes: velk took %.2f MB/s, %.2f ms CPU/MB, %s (goal: zero "
                "loss)\n",
                paced_expected.size(), paced.mb_per_s, paced.cpu_ms_per_mb,
                paced.lossless ? "zero loss" : ("LOSS " + std::to_string(paced.lost)).c_str());

    if (idle_seconds > 0) idle_part(idle_seconds);
    return paced.lossless ? 0 : 1;
}
