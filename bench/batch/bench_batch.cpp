// Batch printing speed: 1,000 items of a simulator-made log printed as
// LaserJet tiles to a file through the real file destination (menu item 4
// as a user runs it: scan, drawing of every chart, tiles), against netpbm's
// pbmtolj converting the same 1,000 screens (one PBM stream, one process)
// at 300 dpi in the same run. A second row times the tiles alone: the same
// screen sent by print_tile 1,000 times, against pbmtolj on that many
// copies of it.
//
//   bench_batch [repetitions]     (default 5)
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
#include "platform/console.h"
#include "platform/graphics.h"
#include "plot/chart.h"
#include "plot/log_index.h"
#include "plot/page_prompt.h"
#include "plot/render.h"
#include "plot/world.h"
#include "print/batch_print.h"
#include "print/print_tile.h"
#include "print/printer.h"
#include "settings/settings.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int items = 1000;

// Runs `argv < in > out`, waiting for it.
void run(const std::vector<std::string>& argv, const char* in, const char* out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in) posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    if (out) posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(1);
    }
}

double median_s(int reps, const std::function<void()>& work) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        auto start = clock_type::now();
        work();
        t.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

long file_size(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The screen as one PBM image, black where a LaserJet prints (colour bit 3).
void append_pbm(std::FILE* f) {
    framebuffer_view fb = graphics_framebuffer();
    const unsigned top_bit = fb.colours == 16 ? 8 : 1;
    std::fprintf(f, "P4\n%d %d\n", fb.width, fb.height);
    std::vector<unsigned char> row(static_cast<std::size_t>(fb.width + 7) / 8);
    for (int y = 0; y < fb.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < fb.width; ++x)
            if (fb.pixels[static_cast<std::size_t>(y) * fb.width + x] & top_bit)
                row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        std::fwrite(row.data(), 1, row.size(), f);
    }
}

// The capture pass: a printer that takes every byte and, at the status
// question of each tile, writes the screen to the peer's input.
std::FILE* screens_pbm = nullptr;
int screens_written = 0;
unsigned capture_status() {
    if (graphics_is_shown()) {
        append_pbm(screens_pbm);
        ++screens_written;
    }
    return bios_printer_ready_status;
}
unsigned capture_put(std::uint8_t) { return bios_printer_ready_status; }

// Menu item 4 from the program-start plot state: all items from item 1 of
// the log named as on the command line.
void batch_run() {
    plot_reset();
    render_reset();
    log_index_reset();
    graphics_reset();
    console_reset();
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "sim.log");
    for (int key : {'a', ' ', '1', '\r'}) console_push_key(key);
    batch_print();
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 5;
    if (reps < 1) reps = 1;
    char folder[] = "/tmp/velk-bench-batch-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    if (chdir(folder) != 0) return 1;
    graphics_set_adapter("vga");
    settings.printer = 1;

    run({std::string(VELK_BUILD_DIR) + "/velk-sim", "--file", "sim.log", "--items", std::to_string(items),
         "--seed", "11", "--quiet"},
        nullptr, nullptr);

    // The 1,000 screens, as printed, for the peer.
    screens_pbm = std::fopen("screens.pbm", "wb");
    bios_printer_set_destination({capture_status, capture_put, nullptr});
    batch_run();
    std::fclose(screens_pbm);
    if (screens_written != items) {
        std::fprintf(stderr, "captured %d screens, not %d\n", screens_written, items);
        return 1;
    }

    setenv("VELK_LPT1", "batch.prn", 1);
    host_printer_init();
    const double velk_run = median_s(reps, [] {
        unlink("batch.prn");
        batch_run();
    });
    const long velk_bytes = file_size("batch.prn");
    const std::vector<std::string> peer = {"pbmtolj", "-resolution=300"};
    const double peer_run = median_s(reps, [&] { run(peer, "screens.pbm", "peer.prn"); });
    const long peer_bytes = file_size("peer.prn");

    // Tiles alone: one chart screen, 1,000 times.
    graphics_reset();
    plot_reset();
    log_index_reset();
    log_index.item_count = 1;
    plot_begin();
    std::FILE* log = std::fopen("sim.log", "rb");
    render_item(log, 1, 1);
    std::fclose(log);
    std::FILE* same = std::fopen("same.pbm", "wb");
    for (int i = 0; i < items; ++i) append_pbm(same);
    std::fclose(same);
    setenv("VELK_LPT1", "tiles.prn", 1);
    host_printer_init();
    const double tiles_run = median_s(reps, [] {
        unlink("tiles.prn");
        std::uint16_t counter = 0;
        for (int i = 0; i < items; ++i) print_tile(639, 479, counter, i + 1 == items);
        printer_end_job();
    });
    const long tiles_bytes = file_size("tiles.prn");
    const double peer_same = median_s(reps, [&] { run(peer, "same.pbm", "peer.prn"); });
    closegraph();

    std::printf("1,000 VGA tiles to a file, median of %d runs (seconds per tile)\n", reps);
    std::printf("%-52s %10s %10s %9s %11s %11s\n", "case", "velk", "pbmtolj", "peer/velk", "velk bytes",
                "peer bytes");
    std::printf("%-52s %10.6f %10.6f %9.2f %11ld %11ld\n", "menu item 4 (scan, draw, tile) vs the same screens",
                velk_run / items, peer_run / items, peer_run / velk_run, velk_bytes, peer_bytes);
    std::printf("%-52s %10.6f %10.6f %9.2f %11ld %11ld\n", "print_tile of one screen vs that screen", tiles_run / items,
                peer_same / items, peer_same / tiles_run, tiles_bytes, file_size("peer.prn"));
    std::printf("goal: none set by an issue for batch printing; the ratios are pbmtolj / velk\n");
    bench_goal_row("batch", "1,000 items tiled by menu item 4 vs pbmtolj on the same screens (per tile, medians)",
                   bench_figure("%.3f ms", velk_run / items * 1e3), bench_figure("%.3f ms", peer_run / items * 1e3),
                   bench_figure("%.2f", peer_run / velk_run), nullptr, true);
    bench_goal_row("batch", "print_tile of one screen vs pbmtolj on it (per tile, medians)",
                   bench_figure("%.3f ms", tiles_run / items * 1e3), bench_figure("%.3f ms", peer_same / items * 1e3),
                   bench_figure("%.2f", peer_same / tiles_run), nullptr, true);

    host_printer_reset();
    for (const char* f : {"sim.log", "screens.pbm", "same.pbm", "batch.prn", "tiles.prn", "peer.prn"}) unlink(f);
    if (chdir("/") == 0) rmdir(folder);
    return 0;
}
