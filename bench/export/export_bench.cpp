// Export benchmark, against its peer in the same run:
//   velk-export items of a 1 GiB simulator log to a CSV file  vs  wc -l on the same log
// and, to show where the time goes, velk-export summary (the browser's index
// scan alone), what the items take beyond it (the items are worked on while
// the index is built, so this is what is left after the scan ends), and the
// items with one worker thread.
//
// The log is made by velk-sim once and kept in VELK_BENCH_DIR (default
// /tmp/velk-bench-export); VELK_BENCH_LOG_BYTES changes its size. Warm page
// cache; medians of 7 runs (3 with one thread).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double seconds_of_command(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        seconds_of_command(build + "/velk-sim --quiet --seed 7 --items 100000000 --bytes " + std::to_string(bytes) +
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
        return seconds_of_command(command);
    };
    seconds_of_command(wc);   // the page cache warmed
    timed_items(items);
    constexpr int runs = 7;
    std::vector<double> wc_times, items_times, summary_times, one_times;
    for (int run = 0; run < runs; ++run) {
        wc_times.push_back(seconds_of_command(wc));
        items_times.push_back(timed_items(items));
        summary_times.push_back(seconds_of_command(summary));
        if (run < 3) one_times.push_back(timed_items(items_one));
    }
    const double w = median(wc_times), v = median(items_times), s = median(summary_times), one = median(one_times);
    std::printf("export of a %.0f MiB log, %.0f MiB of CSV (medians of %d runs, 3 for one thread; warm cache)\n", mib,
                static_cast<double>(file_size(csv)) / (1 << 20), runs);
    std::printf("  wc -l                                      %7.3f s  %7.0f MiB/s\n", w, mib / w);
    std::printf("  velk-export items > file                   %7.3f s  %7.0f MiB/s\n", v, mib / v);
    std::printf("  ratio velk-export items / wc -l            %7.2f     (target <= 3)\n", v / w);
    std::printf("  where the time goes:\n");
    std::printf("    the index alone (velk-export summary)    %7.3f s  ratio to wc -l %5.2f\n", s, s / w);
    std::printf("    beyond the index (items less summary)    %7.3f s  ratio to wc -l %5.2f  (items run beside the scan)\n",
                v - s, (v - s) / w);
    std::printf("    velk-export items, one worker thread     %7.3f s  (%.1f times the default)\n", one, one / v);
    return 0;
}
