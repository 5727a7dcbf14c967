// Collecting benchmark, against its peer in the same run:
//   velk-fleet collect of 20 stations on loopback ports, 100,000 items each,
//   into one PostgreSQL  vs  velk-export items of the same 20 logs piped into
//   psql's COPY (the rows copied by hand, no HTTP, no JSON, no checks)
// and the summary over the 2 M rows (velk-fleet's per-station totals by kind
// and channel and newest item) against the same GROUP BY run by psql on the
// peer's table.
//
// The stations are velk-web processes, one per station folder
// (tests/fleet_collect/web_station.h); each has indexed its log once before
// the clock starts, as a running station's velk-web has. The PostgreSQL
// server is the fleet tests' own (tests/fleet/scratch_postgresql.h). The
// logs are made by velk-sim once and kept in VELK_BENCH_DIR (default
// /tmp/velk-bench-fleet);
// VELK_BENCH_ITEMS changes the items per station. Medians of 3 runs, each
// into a database made for it.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../bench_report.h"
#include "fleet/scratch_postgresql.h"
#include "fleet_collect/web_station.h"
#include "fleet_store.h"
#include "test_support/scratch_dir.h"

namespace {

constexpr int station_count = 20;
constexpr int runs = 3;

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

double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

std::string postgresql_bin() {
    for (const char* version : {"17", "16", "15", "14", "13"}) {
        const std::string bin = std::string("/usr/lib/postgresql/") + version + "/bin";
        if (::access((bin + "/psql").c_str(), X_OK) == 0) return bin;
    }
    return "";
}

// The machine's load over the last minute: other work on a shared machine
// slows the stations, the collector and the peer alike.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

std::string station_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "station-%02d", i + 1);
    return name;
}

const char peer_table[] =
    "CREATE TABLE peer_items (item BIGINT, position BIGINT, channel SMALLINT, kind TEXT, label TEXT,"
    " ch1_samples BIGINT, ch1_peak INTEGER, ch1_peak_time BIGINT, ch2_samples BIGINT, ch2_peak INTEGER,"
    " ch2_peak_time BIGINT, ch3_samples BIGINT, ch3_peak INTEGER, ch3_peak_time BIGINT, ch4_samples BIGINT,"
    " ch4_peak INTEGER, ch4_peak_time BIGINT, length BIGINT, station TEXT NOT NULL DEFAULT '')";

}  // namespace

int main() {
    const char* dir_env = std::getenv("VELK_BENCH_DIR");
    const std::string dir = dir_env && *dir_env ? dir_env : "/tmp/velk-bench-fleet";
    long items = 100000;
    if (const char* n = std::getenv("VELK_BENCH_ITEMS")) items = std::atol(n);
    const std::string build = VELK_BUILD_DIR;
    const std::string load_before = load_average();

    // The server's helpers leave their output in the current folder.
    scratch_dir scratch;
    scratch_postgresql server;
    if (!server.running()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", server.skip_reason().c_str());
        return 1;
    }
    const std::string bin = postgresql_bin();
    const std::string socket = server.folder();
    const std::string connect = " -h '" + socket + "' -p 5432 -U velk ";
    const std::string psql = bin + "/psql -q -X -v ON_ERROR_STOP=1" + connect + "-d ";

    // The logs, made once: each station's own seed.
    ::mkdir(dir.c_str(), 0755);
    const std::string stamp = dir + "/items-" + std::to_string(items);
    if (!std::ifstream(stamp)) {
        std::printf("making %d logs of %ld items with velk-sim ...\n", station_count, items);
        std::fflush(stdout);
        std::string command = "set -e; ";
        for (int i = 0; i < station_count; ++i) {
            const std::string folder = dir + "/" + station_name(i);
            command += "mkdir -p '" + folder + "'; " + build + "/velk-sim --quiet --file '" + folder +
                       "/run.log' --items " + std::to_string(items) + " --seed " + std::to_string(i + 1) + " & ";
            if (i % 4 == 3) command += "wait; ";
        }
        seconds_of_command(command + "wait; touch '" + stamp + "'");
    }

    std::vector<std::unique_ptr<web_station>> stations;
    std::string config_text;
    for (int i = 0; i < station_count; ++i) {
        stations.push_back(std::make_unique<web_station>(dir + "/" + station_name(i)));
        config_text += "[" + station_name(i) + "]\nurl = " + stations.back()->url() + "\n";
        // The station indexes its log before the clock starts.
        seconds_of_command("curl -sf -o /dev/null " + stations.back()->url() + "/api/logs");
    }
    const std::string config = (scratch.path / "stations.conf").string();
    std::ofstream(config) << config_text;

    // Where the time goes: the stations' pages alone, fetched as collect
    // fetches them (each station page after page, all stations at once)
    // and thrown away.
    std::vector<double> fetch_times;
    for (int run = 0; run < runs; ++run) {
        std::string fetch = "set -e; ";
        for (int i = 0; i < station_count; ++i)
            fetch += "(for f in $(seq 1 1000 " + std::to_string(items) + "); do curl -sf -o /dev/null '" +
                     stations[static_cast<std::size_t>(i)]->url() + "/api/logs/run.log/items?count=1000&from='$f; done) & ";
        fetch_times.push_back(seconds_of_command(fetch + "wait"));
    }

    std::vector<double> collect_times, peer_times, summary_times, peer_summary_times;
    std::int64_t stored = 0;
    for (int run = 0; run < runs; ++run) {
        const std::string name = "collect_" + std::to_string(run);
        seconds_of_command(bin + "/createdb" + connect + name);
        const std::string address = "pg:host=" + socket + " port=5432 user=velk dbname=" + name;
        collect_times.push_back(seconds_of_command(build + "/velk-fleet collect --config '" + config + "' --database '" +
                                                   address + "' --jobs " + std::to_string(station_count) + " >/dev/null"));

        std::unique_ptr<fleet_store> store = fleet_open_store(address);
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::vector<fleet_station_summary> summary = store->summary();
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            stored = 0;
            for (const fleet_station_summary& s : summary) stored += s.items;
        }
        summary_times.push_back(median(times));
        store.reset();

        // The peer: the same rows by hand, all logs at once as collect takes them.
        const std::string peer = "peer_" + std::to_string(run);
        seconds_of_command(bin + "/createdb" + connect + peer);
        seconds_of_command(psql + peer + " -c \"" + peer_table + "\"");
        std::string copy = "set -e; ";
        for (int i = 0; i < station_count; ++i) {
            copy += build + "/velk-export items '" + dir + "/" + station_name(i) + "/run.log' | " + psql + peer +
                    " -c \"COPY peer_items (item, position, channel, kind, label, ch1_samples, ch1_peak,"
                    " ch1_peak_time, ch2_samples, ch2_peak, ch2_peak_time, ch3_samples, ch3_peak, ch3_peak_time,"
                    " ch4_samples, ch4_peak, ch4_peak_time, length) FROM STDIN (FORMAT csv, HEADER true)\" & ";
        }
        peer_times.push_back(seconds_of_command(copy + "wait"));
        times.clear();
        for (int i = 0; i < 5; ++i)
            times.push_back(seconds_of_command(
                psql + peer + " -o /dev/null -c \"SELECT station, kind, COALESCE(channel, 0), COUNT(*)"
                              " FROM peer_items GROUP BY station, kind, COALESCE(channel, 0)\""));
        peer_summary_times.push_back(median(times));
        seconds_of_command(bin + "/dropdb" + connect + peer);
        seconds_of_command(bin + "/dropdb" + connect + name);
    }

    const double c = median(collect_times), p = median(peer_times), f = median(fetch_times);
    const double s = median(summary_times), ps = median(peer_summary_times);
    const double rows = static_cast<double>(station_count) * static_cast<double>(items);
    std::printf("collecting %d stations x %ld items on loopback into PostgreSQL (medians of %d runs;"
                " load average %s at the start, %s at the end, %u processors)\n",
                station_count, items, runs, load_before.c_str(), load_average().c_str(),
                std::thread::hardware_concurrency());
    std::printf("  rows stored                                   %10lld  (expected %.0f)\n",
                static_cast<long long>(stored), rows);
    std::printf("  velk-fleet collect --jobs %d (all at once)    %8.2f s  %9.0f items/s\n", station_count, c, rows / c);
    std::printf("  peer: velk-export items | psql COPY, all at once %5.2f s  %9.0f items/s\n", p, rows / p);
    std::printf("  ratio collect / peer                          %8.2f     (goal: none set, items/s reported)\n",
                c / p);
    std::printf("  of it, the stations' pages alone (curl)       %8.2f s  %9.0f items/s\n", f, rows / f);
    std::printf("  summary over the rows (velk-fleet's query)    %8.3f s\n", s);
    std::printf("  peer: GROUP BY kind, channel in psql          %8.3f s\n", ps);
    std::printf("  ratio summary / peer                          %8.2f     (goal: none set, time reported)\n",
                s / ps);

    // Items per second and the summary's time are reported; neither has a
    // goal.
    const double cl = least(collect_times), pl = least(peer_times);
    const std::string what = std::to_string(station_count) + " velk-web stations x " + std::to_string(items) +
                             " items collected into PostgreSQL vs velk-export items piped into psql's COPY"
                             " (min / median; items/s of the median)";
    bench_goal_row("fleet_collect", what.c_str(),
                   bench_pair("%.2f s", cl, c) + " (" + bench_figure("%.0f items/s", rows / c) + ")",
                   bench_pair("%.2f s", pl, p), bench_pair("%.2f", cl / pl, c / p), nullptr, false);
    bench_goal_row("fleet_collect", "of it, the stations' pages alone fetched by curl (median; no peer)",
                   bench_figure("%.2f s", f), "", "", nullptr, false);
    const std::string summary_what = "velk-fleet's summary over the " + std::to_string(station_count * items) +
                                     " rows vs the GROUP BY in psql (min / median)";
    bench_goal_row("fleet_collect", summary_what.c_str(),
                   bench_pair("%.3f s", least(summary_times), s), bench_pair("%.3f s", least(peer_summary_times), ps),
                   bench_pair("%.2f", least(summary_times) / least(peer_summary_times), s / ps), nullptr, false);
    return stored == static_cast<std::int64_t>(rows) ? 0 : 1;
}
