// Screen dump speed: a chart-like VGA screen dumped to a file in ESC/P and
// in PCL through the real file destination, against netpbm's pbmtoepson and
// pbmtolj converting the same screen (as PBM) in the same run.
//
//   bench_print [repetitions]     (default 41)
//
// The peers run as processes, so their times include starting a program;
// the table also shows a peer converting an 8 x 8 image, which is mostly
// that start, and the ratio with it taken off.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "../bench_report.h"
#include "host/host_init.h"
#include "host/printer_host.h"
#include "platform/bios_printer.h"
#include "platform/graphics.h"
#include "print/printer.h"
#include "settings/settings.h"

// Draws one test screen in the emulated VGA adapter, then times print_screen against an external
// converter once for each of two printer languages. The drawn screen is the shared state: the
// dumps read it directly, while the converters get it as PBM files made through getpixel, so
// drawing has to come first. Everything works on relative file names inside a temporary directory.
// Output files are reused between cases, so each size is read right after the runs that produced
// it.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

void draw_screen() {
    graphics_set_adapter("vga");
    int driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    setcolor(15);
    rectangle(0, 0, 639, 479);
    setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
    for (int x = 40; x < 640; x += 40) line(x, 10, x, 440);
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    // All four colours have bit 8 set (9 is 1001, 12 is 1100), so the traces pass both
    // epson_prints and laserjet_prints.
    const int colours[] = {9, 12, 14, 15};
    for (int c = 0; c < 4; ++c) {
        setcolor(colours[c]);
        // Baselines are 60, 160, 260 and 360, and the offset stays within -30 to 30, so traces
        // never touch each other. For c = 0 and x = 22, 66 % 61 is 5, giving y = 35.
        int base = 60 + c * 100;
        moveto(10, base);
        for (int x = 10; x < 630; x += 3) lineto(x, base + ((x * (c + 3)) % 61) - 30);
    }
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    outtextxy(20, 450, "velk.log  item 7");
}

// The screen as PBM, black where `prints` says the printer prints.
void write_pbm(const char* path, int width, int height, bool (*prints)(int, int)) {
    std::FILE* f = std::fopen(path, "wb");
    std::fprintf(f, "P4\n%d %d\n", width, height);
    // A PBM row is padded to whole bytes: 640 pixels take 80 bytes, 8 take one.
    std::vector<unsigned char> row(static_cast<std::size_t>(width + 7) / 8);
    for (int y = 0; y < height; ++y) {
        // The buffer is shared by all rows and bits are only ORed in, so the previous row has to
        // be cleared first.
        std::fill(row.begin(), row.end(), 0);
        // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < width; ++x)
            if (prints(x, y)) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

bool epson_prints(int x, int y) { return getpixel(x, y) != 0; }
// Only colours with the intensity bit print: 9 does, 7 does not.
bool laserjet_prints(int x, int y) { return (getpixel(x, y) & 8) != 0; }
bool nothing(int, int) { return false; }

// Runs `program args < in > out`, waiting for it.
void run_peer(const std::vector<std::string>& argv, const char* in, const char* out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    // Truncating keeps the file at the size of the latest run, however often the peer is repeated.
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status;
    // Waiting here puts the peer's whole run, not just its launch, inside the time median_ms
    // takes.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(1);
    }
}

// Median time of `reps` runs, in milliseconds.
double median_ms(int reps, const std::function<void()>& work) {
    std::vector<double> t;
    work();   // warm-up
    for (int i = 0; i < reps; ++i) {
        auto start = clock_type::now();
        work();
        t.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    // With 41 runs this is index 20, the middle one; an even count gives the upper of the two
    // middle values.
    return t[t.size() / 2];
}

long file_size(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 41;
    // Text that is not a number becomes 0 in atoi; median_ms needs at least one sample to index.
    if (reps < 1) reps = 1;
    // mkdtemp replaces the X's in place, so this must be a writable array; rmdir uses the result
    // at the end.
    char folder[] = "/tmp/velk-bench-print-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    if (chdir(folder) != 0) return 1;

    draw_screen();
    write_pbm("epson.pbm", 640, 480, epson_prints);
    write_pbm("laserjet.pbm", 640, 480, laserjet_prints);
    write_pbm("tiny.pbm", 8, 8, nothing);

    setenv("VELK_LPT1", "dump.prn", 1);
    host_printer_init();
    auto velk_dump = [](int language) {
        // The language is captured by value because the returned closure outlives the outer call's
        // parameter.
        return [language] {
            // Removing the old dump makes each run create the file anew, so its size is that of
            // one dump. The removal is part of the measured time.
            unlink("dump.prn");
            settings.printer = language;
            print_screen(639, 479);
        };
    };
    struct row {
        const char* name;
        double velk, peer, peer_start;
        long velk_bytes, peer_bytes;
    } rows[2];

    rows[0].name = "ESC/P (Epson) vs pbmtoepson -dpi=120";
    rows[0].velk = median_ms(reps, velk_dump(0));
    // Read before the PCL runs, which write to the same dump.prn.
    rows[0].velk_bytes = file_size("dump.prn");
    const std::vector<std::string> epson_peer = {"pbmtoepson", "-dpi=120"};
    rows[0].peer = median_ms(reps, [&] { run_peer(epson_peer, "epson.pbm", "peer.prn"); });
    rows[0].peer_bytes = file_size("peer.prn");
    rows[0].peer_start = median_ms(reps, [&] { run_peer(epson_peer, "tiny.pbm", "tiny.prn"); });

    rows[1].name = "PCL (LaserJet) vs pbmtolj -resolution=150";
    rows[1].velk = median_ms(reps, velk_dump(1));
    rows[1].velk_bytes = file_size("dump.prn");
    const std::vector<std::string> lj_peer = {"pbmtolj", "-resolution=150"};
    rows[1].peer = median_ms(reps, [&] { run_peer(lj_peer, "laserjet.pbm", "peer.prn"); });
    rows[1].peer_bytes = file_size("peer.prn");
    rows[1].peer_start = median_ms(reps, [&] { run_peer(lj_peer, "tiny.pbm", "tiny.prn"); });

    std::printf("VGA 640x480 screen dump to a file, median of %d runs (ms)\n", reps);
    std::printf("%-44s %8s %8s %8s %9s %9s %10s %10s\n", "case", "velk", "peer", "peer 8x8", "peer/velk",
                "less start", "velk bytes", "peer bytes");
    for (const row& r : rows) {
        // With a peer at 5 ms, its start at 2 ms and velk at 1 ms, the table shows 5.00 and, less
        // start, 3.00.
        double work = r.peer - r.peer_start;
        std::printf("%-44s %8.3f %8.3f %8.3f %9.2f %9.2f %10ld %10ld\n", r.name, r.velk, r.peer, r.peer_start,
                    r.peer / r.velk, work / r.velk, r.velk_bytes, r.peer_bytes);
    }
    std::printf("goal: none set by an issue for the screen dumps; the ratios are peer / velk\n");
    for (const row& r : rows) {
        const std::string what = std::string("VGA screen dump, ") + r.name + " (medians; peer / velk)";
        bench_goal_row("print", what.c_str(), bench_figure("%.3f ms", r.velk), bench_figure("%.3f ms", r.peer),
                       bench_figure("%.2f", r.peer / r.velk), nullptr, true);
    }
    host_printer_reset();
    unlink("dump.prn");
    unlink("peer.prn");
    unlink("tiny.prn");
    unlink("epson.pbm");
    unlink("laserjet.pbm");
    unlink("tiny.pbm");
    // rmdir removes only an empty directory, so the files go first, and the process steps out of
    // the folder before deleting it.
    if (chdir("/") == 0) rmdir(folder);
    return 0;
}
