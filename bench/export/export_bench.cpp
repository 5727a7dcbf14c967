// Export benchmark, against its peer in the same run, with the goal:
//   velk-export items of a 1 GiB simulator log to a CSV file  vs  wc -l on the same log,
//   goal 1.5 x in wall time; the CPU time of both beside it
// and, to show where the time goes, velk-export summary (the browser's index
// scan alone), what the items take beyond it (the items are worked on while
// the index is built, so this is what is left after the scan ends), and the
// items with one worker thread.
//
// The log is made by velk-sim once and kept in VELK_BENCH_DIR (default
// /tmp/velk-bench-export); VELK_BENCH_LOG_BYTES changes its size. Warm page
// cache; 7 runs of each in turns (3 with one thread), minimum and median.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../bench_report.h"

namespace {

struct timed {
    double wall;   // seconds
    double cpu;    // seconds of user and system time of the command and its children
};

double cpu_of_children() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

timed run_command(const std::string& command) {
    const double cpu_before = cpu_of_children();
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, cpu_of_children() - cpu_before};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

struct series {
    std::vector<double> wall, cpu;
    void add(const timed& t) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
};

long long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main() {
    const char* dir_env = std::getenv("VELK_BENCH_DIR");
    const std::string dir = dir_env && *dir_env ? dir_env : "/tmp/velk-bench-export";
    ::mkdir(dir.c_str(), 0755);
    long long bytes = 1LL << 30;
    if (const char* b = std::getenv("VELK_BENCH_LOG_BYTES")) bytes = std::atoll(b);
    const std::string log = dir + "/big.log", csv = dir + "/items.csv";
    const std::string build = VELK_BUILD_DIR;
    if (file_size(log) < bytes) {
        std::printf("making %s with velk-sim ...\n", log.c_str());
        std::fflush(stdout);
        run_command(build + "/velk-sim --quiet --seed 7 --items 100000000 --bytes " + std::to_string(bytes) +
                    " --file " + log);
    }
    const double mib = static_cast<double>(file_size(log)) / (1 << 20);

    const std::string wc = "wc -l " + log + " >/dev/null";
    const std::string items = build + "/velk-export items " + log + " >" + csv;
    const std::string items_one = build + "/velk-export items " + log + " --threads 1 >" + csv;
    const std::string summary = build + "/velk-export summary " + log + " >/dev/null";
    // The CSV of the run before is removed outside the timing: emptying a
    // file of 250 MiB for the shell's ">" takes the kernel a good part of a
    // tenth of a second, which is not the export's work.
    auto timed_items = [&](const std::string& command) {
        std::remove(csv.c_str());
        return run_command(command);
    };
    run_command(wc);   // the page cache warmed
    timed_items(items);
    constexpr int runs = 7;
    series wc_runs, items_runs, summary_runs, one_runs;
    for (int run = 0; run < runs; ++run) {
        wc_runs.add(run_command(wc));
        items_runs.add(timed_items(items));
        summary_runs.add(run_command(summary));
        if (run < 3) one_runs.add(timed_items(items_one));
    }
    const double w = median(wc_runs.wall), w_min = least(wc_runs.wall);
    const double v = median(items_runs.wall), v_min = least(items_runs.wall);
    const double s = median(summary_runs.wall), s_min = least(summary_runs.wall);
    const double one = median(one_runs.wall);
    const double v_cpu = median(items_runs.cpu), w_cpu = median(wc_runs.cpu), s_cpu = median(summary_runs.cpu);
    std::printf("export of a %.0f MiB log, %.0f MiB of CSV (%d runs each in turns, 3 for one thread; warm cache)\n", mib,
                static_cast<double>(file_size(csv)) / (1 << 20), runs);
    std::printf("                                          wall min   median      CPU (median)\n");
    std::printf("  wc -l                                   %7.3f s  %7.3f s  %7.3f s\n", w_min, w, w_cpu);
    std::printf("  velk-export items > file                %7.3f s  %7.3f s  %7.3f s\n", v_min, v, v_cpu);
    std::printf("  ratio velk-export items / wc -l         %7.2f    %7.2f    %7.2f     (goal <= 1.5 in wall time)\n",
                v_min / w_min, v / w, v_cpu / w_cpu);
    std::printf("  where the time goes:\n");
    std::printf("    the index alone (velk-export summary) %7.3f s  %7.3f s  %7.3f s  ratio to wc -l %.2f / %.2f\n", s_min,
                s, s_cpu, s_min / w_min, s / w);
    std::printf("    beyond the index (items less summary)           %7.3f s             (items run beside the scan)\n",
                v - s);
    std::printf("    velk-export items, one worker thread            %7.3f s             (%.1f times the default)\n",
                one, one / v);
    bench_goal_row("export", "velk-export items of the 1 GiB log vs wc -l, wall time (min / median)",
                   bench_pair("%.3f s", v_min, v), bench_pair("%.3f s", w_min, w), bench_pair("%.2f", v_min / w_min, v / w),
                   "<= 1.5 x", v / w <= 1.5);
    bench_goal_row("export", "the same, CPU time (median; no goal: shown beside the wall time)",
                   bench_figure("%.3f s", v_cpu), bench_figure("%.3f s", w_cpu), bench_figure("%.1f", v_cpu / w_cpu),
                   nullptr, true);
    return 0;
}
