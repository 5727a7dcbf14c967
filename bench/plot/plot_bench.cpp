// Plotting benchmarks, each against its peer in the same run, with its goal:
//   index scan of a 1 GiB simulator log   vs  wc -l on the same file (warm cache), goal 1.2 x
//   index memory per item (peak RSS)      goal 48 bytes (the text and the position are 40)
//   one full page rendered                vs  gnuplot drawing the same traces to a PNG, goal 10 x faster
//   moving to item 10 and to item 1000000 (a seek and one item's lines, not a rescan)
//
// The log is made by velk-sim once and kept in VELK_BENCH_DIR (default
// /tmp/velk-bench-plot). VELK_BENCH_LOG_BYTES changes its size.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../bench_report.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "plot/browser.h"
#include "plot/chart.h"
#include "plot/log_index.h"
#include "plot/page_prompt.h"
#include "plot/render.h"
#include "plot/world.h"
#include "host/snapshot.h"
#include "settings/settings.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Measures wall time on a steady clock, not CPU time, so work that starts a program through
// std::system counts until that program has ended.
double seconds_of(const std::function<void()>& work) {
    auto start = clock_type::now();
    work();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Takes its values by copy, so sorting leaves the caller's order alone. The list must not be
// empty. With the odd run counts used here the result is the true middle: index 2 of 5 runs, index
// 25 of 51.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// A variable that is set but empty counts as unset, so the paths built from this never start at
// the root by accident.
std::string bench_dir() {
    const char* dir = std::getenv("VELK_BENCH_DIR");
    return dir && *dir ? dir : "/tmp/velk-bench-plot";
}

// Gives -1 when stat fails, which lets simulator_log treat a missing file like an empty one.
long long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A log of about `bytes` from velk-sim, made once and kept.
std::string simulator_log(const char* name, long long bytes, long items) {
    std::string path = bench_dir() + "/" + name;
    // A kept log is reused when it is at least as large as asked. Lowering VELK_BENCH_LOG_BYTES
    // therefore keeps the bigger file, and raising it above the kept size makes a new one. With
    // bytes at 0 a log that is not empty will do.
    if (file_size(path) > 0 && file_size(path) >= bytes) return path;
    std::string command = std::string(VELK_BUILD_DIR) + "/velk-sim --quiet --seed 7 --file " + path +
                          " --items " + std::to_string(items) + (bytes > 0 ? " --bytes " + std::to_string(bytes) : "");
    std::printf("  making %s with velk-sim ...\n", path.c_str());
    // Flushed so that the message shows before the wait for velk-sim, even when stdout is
    // buffered.
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "velk-sim failed: %s\n", command.c_str());
        std::exit(1);
    }
    return path;
}

// Scans a log the way the browser does, with the summary's key ready.
int scan(const std::string& path, item_entry** head) {
    std::FILE* file = dos::fopen(path.c_str(), "rt");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    console_push_key(' ');
    int count = 0;
    scan_log_file(file, head, &count);
    dos::fclose(file);
    return count;
}

void bench_index_scan(const std::string& log) {
    const double mib = static_cast<double>(file_size(log)) / (1 << 20);
    std::string wc = "wc -l " + log + " >/dev/null";
    std::system(wc.c_str());   // warm the page cache
    std::vector<double> velk_times, wc_times;
    int items = 0;
    constexpr int runs = 7;
    for (int run = 0; run < runs; ++run) {
        wc_times.push_back(seconds_of([&] { std::system(wc.c_str()); }));
        velk_times.push_back(seconds_of([&] {
            item_entry* head = nullptr;
            items = scan(log, &head);
            item_list_free(&head);
        }));
    }
    const double v = median(velk_times), w = median(wc_times);
    const double v_min = least(velk_times), w_min = least(wc_times);
    std::printf("index scan to the summary, %.0f MiB, %d items (%d runs each, taken in turns; warm cache)\n", mib, items,
                runs);
    std::printf("  velk scan_log_file  min %7.3f s  median %7.3f s  %6.0f MiB/s\n", v_min, v, mib / v);
    std::printf("  wc -l               min %7.3f s  median %7.3f s  %6.0f MiB/s\n", w_min, w, mib / w);
    std::printf("  ratio velk / wc -l  min %7.2f    median %7.2f    (goal <= 1.2)\n", v_min / w_min, v / w);
    bench_goal_row("plot", "index scan of the 1 GiB log to the summary vs wc -l (min / median)",
                   bench_pair("%.3f s", v_min, v), bench_pair("%.3f s", w_min, w), bench_pair("%.2f", v_min / w_min, v / w),
                   "<= 1.2 x", v / w <= 1.2);
    std::printf("\n");
}

// Peak RSS (VmHWM) in kB after a scan, measured in a fresh process (this
// program run again with --peak-rss), so that nothing of this one counts.
long peak_rss_after_scan(const std::string& log, int* items) {
    char self[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    std::string command = std::string(self) + " --peak-rss " + log;
    std::FILE* child = popen(command.c_str(), "r");
    long hwm = -1;
    if (child) {
        // Expects the two numbers that peak_rss_child prints, in the same order: kB, then the item
        // count. The formats must change together. If either cannot be read, the result is -1.
        if (std::fscanf(child, "%ld %d", &hwm, items) != 2) hwm = -1;
        pclose(child);
    }
    return hwm;
}

// The list is not freed, as the process ends straight after. Freeing it would not alter the figure
// either, since VmHWM is a high-water mark and does not fall.
int peak_rss_child(const char* log) {
    item_entry* head = nullptr;
    int count = scan(log, &head);
    long hwm = -1;
    std::ifstream status("/proc/self/status");
    std::string line;
    // The 6 skips the characters of "VmHWM:". atol then passes over the blanks and stops at the
    // unit, so a value of "5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    std::printf("%ld %d\n", hwm, count);
    return 0;
}

void bench_index_memory(const std::string& small_log, const std::string& big_log) {
    int small_items = 0, big_items = 0;
    long small_kb = peak_rss_after_scan(small_log, &small_items);
    long big_kb = peak_rss_after_scan(big_log, &big_items);
    double per_item = static_cast<double>(big_kb - small_kb) * 1024.0 / (big_items - small_items);
    std::printf("index memory, peak RSS after the scan\n");
    std::printf("  %9d items  %8ld kB\n", small_items, small_kb);
    std::printf("  %9d items  %8ld kB\n", big_items, big_kb);
    std::printf("  per item beyond the fixed amount: %.1f bytes (goal <= 48; entry %zu bytes)\n\n", per_item,
                sizeof(item_entry));
    bench_goal_row("plot", "index memory per item (peak RSS, 50,000 to 2.57 M items)",
                   bench_figure("%.1f bytes", per_item), "", "", "<= 48 bytes", per_item <= 48);
    std::printf("\n");
}

// The trace points of the rendered page, per channel, for gnuplot.
std::vector<std::vector<std::pair<float, float>>> traced(4);
// Where the pen was last put down by a move. trace_lineto needs it because a line call carries
// just its end point.
float last_move_x = 0, last_move_y = 0;
// Records the move and passes it on to world_moveto, so the page is still drawn while it is being
// traced.
void trace_moveto(float x, float y) {
    last_move_x = x, last_move_y = y;
    world_moveto(x, y);
}
// Sorts each segment into one of four bands by its end point: y = 300 goes to channel 0, 10 to 1,
// -100 to 2 and -300 to 3. A value on a boundary belongs to the upper band, so 0 is channel 1 and
// -256 is channel 2.
void trace_lineto(float x, float y) {
    // The channel is the band the segment's end lies in.
    int c = y >= 256 ? 0 : y >= 0 ? 1 : y >= -256 ? 2 : 3;
    auto& points = traced[static_cast<std::size_t>(c)];
    // The start point is stored for a channel's first segment, or when the pen has moved back left
    // of the last stored point. If the last point is at x = 50, a move to x = 0 adds its start,
    // while a segment that starts at x = 50 adds just its end.
    if (points.empty() || points.back().first > last_move_x) points.push_back({last_move_x, last_move_y});
    points.push_back({x, y});
    world_lineto(x, y);
}

void bench_render(const std::string& log, item_entry* head) {
    // The first item whose drawing fills a page.
    std::FILE* file = dos::fopen(log.c_str(), "rt");
    int number = 1;
    item_entry* entry = head;
    for (; entry; entry = item_next(entry), ++number) {
        fseeko(file, entry->pos, SEEK_SET);
        render_item(file, number, 1);
        if (plot.plot_x >= chart_x_max) break;
    }
    if (!entry) {
        std::printf("rendering: no item fills a page\n\n");
        dos::fclose(file);
        return;
    }
    std::vector<double> times, png_times;
    const std::string velk_png = bench_dir() + "/velk-page.png";
    for (int run = 0; run < 51; ++run) {
        fseeko(file, entry->pos, SEEK_SET);
        times.push_back(seconds_of([&] { render_item(file, number, 1); }));
        fseeko(file, entry->pos, SEEK_SET);
        png_times.push_back(seconds_of([&] {
            render_item(file, number, 1);
            snapshot_write_png(velk_png.c_str(), graphics_framebuffer());
        }));
    }
    // The same traces once more, recorded for gnuplot.
    for (auto& points : traced) points.clear();
    render.moveto = trace_moveto;
    render.lineto = trace_lineto;
    fseeko(file, entry->pos, SEEK_SET);
    render_item(file, number, 1);
    render.moveto = nullptr;
    render.lineto = nullptr;
    dos::fclose(file);

    const std::string data = bench_dir() + "/page.dat", script = bench_dir() + "/page.gp",
                      png = bench_dir() + "/page.png";
    std::size_t points = 0;
    {
        std::ofstream out(data);
        for (const auto& channel : traced) {
            for (auto [x, y] : channel) out << x << ' ' << y << '\n';
            out << "\n\n";
            points += channel.size();
        }
    }
    // One gnuplot run per page, and one run drawing the page 50 times, so
    // that its start-up can be taken out.
    const int pages = 50;
    {
        std::ofstream out(script);
        std::ofstream many(bench_dir() + "/pages.gp");
        const std::string setup = "set terminal pngcairo size 640,480\nset title 'Halverin Tulsk fish counter'\n"
                                  "set xrange [0:400]\nset yrange [-512:512]\nset ytics 32 format ''\n"
                                  "set xtics 50\nset grid\nunset key\n";
        const std::string plot_line = "plot for [c=0:3] '" + data + "' index c with lines lc rgb 'black'\n";
        out << setup << "set output '" << png << "'\n" << plot_line;
        many << setup << "do for [n=1:" << pages << "] {\nset output '" << bench_dir() << "/page-'.n.'.png'\n"
             << plot_line << "}\n";
    }
    std::vector<double> gnuplot_times, many_times;
    for (int run = 0; run < 5; ++run) {
        gnuplot_times.push_back(seconds_of([&] { std::system(("gnuplot " + script).c_str()); }));
        many_times.push_back(seconds_of([&] { std::system(("gnuplot " + bench_dir() + "/pages.gp").c_str()); }));
    }
    const double v = median(times), vp = median(png_times), g = median(gnuplot_times), m = median(many_times);
    const double per_page = (m - g) / (pages - 1);
    std::printf("rendering one full page (item %d, %zu trace points, VGA framebuffer)\n", number, points);
    std::printf("  velk render_item               %9.3f ms  (median of 51)\n", v * 1e3);
    std::printf("  velk render_item + PNG         %9.3f ms  (the framebuffer written as a PNG too)\n", vp * 1e3);
    std::printf("  gnuplot, one run to a PNG      %9.3f ms  (median of 5; pngcairo)\n", g * 1e3);
    std::printf("  gnuplot, per page of 50 in one run %5.3f ms  (its start-up taken out)\n", per_page * 1e3);
    std::printf("  ratio gnuplot per page / velk render          %7.1f   (goal >= 10)\n", per_page / v);
    std::printf("  ratio gnuplot one run / velk render           %7.1f\n", g / v);
    std::printf("  ratio gnuplot per page / velk render with PNG %7.1f   (libpng's compression on velk's side)\n",
                per_page / vp);
    std::printf("  ratio gnuplot one run / velk render with PNG  %7.1f\n\n", g / vp);
    bench_goal_row("plot", "a full VGA page rendered vs gnuplot per page (medians; peer / velk)",
                   bench_figure("%.3f ms", v * 1e3), bench_figure("%.3f ms", per_page * 1e3),
                   bench_figure("%.1f", per_page / v), ">= 10 x", per_page / v >= 10);
    std::printf("\n");
}

void bench_moves(const std::string& log, item_entry* head, int count) {
    std::FILE* file = dos::fopen(log.c_str(), "rt");
    std::printf("moving between items (median of 51; each a seek and that item's own lines)\n");
    for (int target : {10, 1000000}) {
        if (target > count) {
            std::printf("  item %d: the log has only %d items\n", target, count);
            continue;
        }
        item_entry* entry = item_at(head, target);
        std::vector<double> seek_times, render_times, step_times;
        for (int run = 0; run < 51; ++run) {
            // Positioning alone: the seek and the item's first line.
            seek_times.push_back(seconds_of([&] {
                fseeko(file, entry->pos, SEEK_SET);
                char line[80];
                if (!dos::fgets(line, sizeof line, file)) std::exit(1);
            }));
            fseeko(file, entry->pos, SEEK_SET);
            render_times.push_back(seconds_of([&] { render_item(file, target, 1); }));
            // F from the item before: one link, then the same drawing.
            item_entry* before = item_prev(entry);
            step_times.push_back(seconds_of([&] {
                item_entry* next = item_next(before);
                fseeko(file, next->pos, SEEK_SET);
                render_item(file, target, 1);
            }));
        }
        const long long item_bytes =
            (item_next(entry) ? static_cast<long long>(item_next(entry)->pos) : file_size(log)) - entry->pos;
        std::printf("  item %7d: seek + first line %7.1f us   render %8.3f ms   F from the item before %8.3f ms"
                    "   (%lld bytes to the next item)\n",
                    target, median(seek_times) * 1e6, median(render_times) * 1e3, median(step_times) * 1e3,
                    item_bytes);
    }
    dos::fclose(file);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return peak_rss_child(argv[2]);
    graphics_set_adapter("vga");
    ::mkdir(bench_dir().c_str(), 0755);
    long long bytes = 1LL << 30;
    if (const char* b = std::getenv("VELK_BENCH_LOG_BYTES")) bytes = std::atoll(b);
    std::printf("plotting benchmarks (logs in %s)\n\n", bench_dir().c_str());
    std::string big = simulator_log("big.log", bytes, 100000000);
    // The smaller log of the memory figure holds 50,000 items (about 20 MB),
    // so that the fixed amount it shows includes the reading thread's whole
    // ring of blocks (8 MiB), which any log larger than the ring fills.
    std::string small = simulator_log("rss-base.log", 0, 50000);

    bench_index_scan(big);
    bench_index_memory(small, big);

    item_entry* head = nullptr;
    int count = scan(big, &head);
    log_index.item_count = count;
    plot_begin();
    bench_render(big, head);
    bench_moves(big, head, count);
    item_list_free(&head);
    closegraph();
    return 0;
}
