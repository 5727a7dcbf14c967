// velk-fleet load benchmark, against its peer in the same run:
//   velk-fleet load of a 1 GiB simulator log into SQLite, and into
//   PostgreSQL through COPY   vs   velk-export items of the same log to a
//   CSV file (all cores, as by default, and with one worker thread)
// then a second load after 1 MiB was appended to the log (it reads the new
// part only), and the summary query over the loaded rows. Beside the SQLite
// load, SQLite's own floor for storing those rows: the loaded table copied
// into an empty one of the same shape by INSERT ... SELECT, which moves each
// stored row as it is, with nothing to decode, bind or check; and the same
// for PostgreSQL (its table copied by INSERT ... SELECT in the server, key
// included, committed).
//
// The log is made by velk-sim once and kept in VELK_BENCH_DIR (default
// /tmp/velk-bench-fleet); VELK_BENCH_LOG_BYTES changes its size. The
// PostgreSQL server is one of the benchmark's own (Debian's initdb, fsync
// on, default settings) in that folder. Warm page cache; medians of 3 runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "../bench_report.h"
#include "fleet/scratch_postgresql.h"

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

// The system's load over the last minute, for reading the figures: the
// peers share the machine with whatever else runs.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

// Appends bytes [from, from + count) of `source` to `target`.
void append_part(const std::string& source, long long from, long long count, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    in.seekg(from);
    std::string part(static_cast<std::size_t>(count), '\0');
    in.read(part.data(), count);
    std::ofstream out(target, std::ios::binary | std::ios::app);
    out.write(part.data(), in.gcount());
}

void sqlite_exec(sqlite3* db, const std::string& statement) {
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", statement.c_str(), error ? error : "?");
        std::exit(1);
    }
}

// The items table of the database `loaded` copied into a new database
// `copy` with the same statement that made it; the seconds the copy took,
// its commit included.
double sqlite_copy_seconds(const std::string& loaded, const std::string& copy) {
    for (const char* end : {"", "-journal"}) std::filesystem::remove(copy + end);
    sqlite3* db = nullptr;
    if (sqlite3_open(copy.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: cannot open %s\n", copy.c_str());
        std::exit(1);
    }
    sqlite_exec(db, "ATTACH '" + loaded + "' AS loaded");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM loaded.sqlite_schema WHERE name = 'items'", -1, &st, nullptr);
    if (sqlite3_step(st) != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s has no items table\n", loaded.c_str());
        std::exit(1);
    }
    const std::string create = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite_exec(db, create);
    sqlite_exec(db, "PRAGMA cache_size = -8192");   // as velk-fleet's writer has it
    const auto start = std::chrono::steady_clock::now();
    sqlite_exec(db, "BEGIN IMMEDIATE; INSERT INTO main.items SELECT * FROM loaded.items; COMMIT");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(db);
    for (const char* end : {"", "-journal"}) std::filesystem::remove(copy + end);
    return seconds;
}

}  // namespace

int main() {
    const char* dir_env = std::getenv("VELK_BENCH_DIR");
    const std::string dir = dir_env && *dir_env ? dir_env : "/tmp/velk-bench-fleet";
    ::mkdir(dir.c_str(), 0755);
    std::filesystem::current_path(dir);
    long long bytes = 1LL << 30;
    if (const char* b = std::getenv("VELK_BENCH_LOG_BYTES")) bytes = std::atoll(b);
    const std::string log = dir + "/big.log", csv = dir + "/items.csv", station = dir + "/load-station";
    const std::string build = VELK_BUILD_DIR;
    if (file_size(log) < bytes) {
        std::printf("making %s with velk-sim ...\n", log.c_str());
        std::fflush(stdout);
        seconds_of_command(build + "/velk-sim --quiet --seed 7 --items 100000000 --bytes " + std::to_string(bytes) +
                           " --file " + log);
    }
    const long long size = file_size(log);
    const double mib = static_cast<double>(size) / (1 << 20);
    // The folders and files of this benchmark's own, beside others' in that folder.
    std::filesystem::create_directories(station);
    std::filesystem::remove(station + "/big.log");
    ::symlink(log.c_str(), (station + "/big.log").c_str());

    scratch_postgresql server(true);
    if (!server.running()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", server.skip_reason().c_str());
        return 1;
    }
    const std::string sqlite = dir + "/load.sqlite";
    const std::string pg = "'" + server.address() + "'";
    const std::string fleet = build + "/velk-fleet";
    auto fresh_sqlite = [&] {
        for (const char* end : {"", "-journal"}) std::filesystem::remove(sqlite + end);
    };
    auto fresh_pg = [&] {
        seconds_of_command(fleet + " migrate --database " + pg + " >/dev/null");
        seconds_of_command("psql -q -h " + server.folder() +
                           " -U velk -d postgres -c 'TRUNCATE items, log_files, stations' >/dev/null");
    };
    auto load = [&](const std::string& database, const std::string& folder) {
        return seconds_of_command(fleet + " load --database " + database + " --station bench " + folder + " >/dev/null");
    };
    const std::string items = build + "/velk-export items " + log + " >" + csv;
    const std::string items_one = build + "/velk-export items " + log + " --threads 1 >" + csv;
    auto timed_items = [&](const std::string& command) {
        std::filesystem::remove(csv);   // emptying a large file for ">" is not the export's work
        return seconds_of_command(command);
    };

    const std::string load_before = load_average();
    seconds_of_command("cat " + log + " >/dev/null");   // the page cache warmed
    constexpr int runs = 3;
    std::vector<double> export_times, one_times, sqlite_times, copy_times, pg_times, pg_copy_times;
    const std::string psql = "psql -q -v ON_ERROR_STOP=1 -h " + server.folder() + " -U velk -d postgres";
    for (int run = 0; run < runs; ++run) {
        export_times.push_back(timed_items(items));
        one_times.push_back(timed_items(items_one));
        fresh_sqlite();
        sqlite_times.push_back(load(sqlite, station));
        copy_times.push_back(sqlite_copy_seconds(sqlite, dir + "/copy.sqlite"));
        fresh_pg();
        pg_times.push_back(load(pg, station));
        seconds_of_command(psql + " -c 'DROP TABLE IF EXISTS items_copy' >/dev/null 2>&1");
        pg_copy_times.push_back(seconds_of_command(
            psql + " -c 'BEGIN' -c 'CREATE TABLE items_copy (LIKE items INCLUDING ALL)'"
                   " -c 'INSERT INTO items_copy SELECT * FROM items' -c 'COMMIT' >/dev/null"));
        seconds_of_command(psql + " -c 'DROP TABLE items_copy' >/dev/null");
    }
    std::vector<double> sqlite_summary, pg_summary;
    for (int run = 0; run < runs; ++run) {
        sqlite_summary.push_back(seconds_of_command(fleet + " summary --database " + sqlite + " >/dev/null"));
        pg_summary.push_back(seconds_of_command(fleet + " summary --database " + pg + " >/dev/null"));
    }

    // The second load: a log loaded whole but for its last MiBs, which are
    // then appended one MiB a run.
    constexpr long long step = 1 << 20;
    const std::string grown_folder = dir + "/load-grown", grown = grown_folder + "/big.log";
    std::filesystem::create_directories(grown_folder);
    std::filesystem::remove(grown);
    const long long kept = size - runs * step;
    std::filesystem::copy_file(log, grown, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(grown, static_cast<std::uintmax_t>(kept));
    fresh_sqlite();
    fresh_pg();
    const double sqlite_first = load(sqlite, grown_folder), pg_first = load(pg, grown_folder);
    std::vector<double> sqlite_again, pg_again;
    for (int run = 0; run < runs; ++run) {
        append_part(log, kept + run * step, step, grown);
        sqlite_again.push_back(load(sqlite, grown_folder));
        pg_again.push_back(load(pg, grown_folder));
    }
    std::filesystem::remove(grown);

    const double e = median(export_times), one = median(one_times), s = median(sqlite_times), p = median(pg_times);
    const double floor = median(copy_times), pg_floor = median(pg_copy_times);
    std::printf("velk-fleet load of a %.0f MiB log (medians of %d runs; warm cache; PostgreSQL 15, fsync on;"
                " load average %s before, %s after, %u processors)\n",
                mib, runs, load_before.c_str(), load_average().c_str(), std::thread::hardware_concurrency());
    std::printf("  velk-export items > file (all cores)       %7.3f s\n", e);
    std::printf("  velk-export items > file (one thread)      %7.3f s\n", one);
    std::printf("  load into SQLite from scratch              %7.3f s  ratio %5.2f to export (goal 1.5, limit 3)"
                "  %5.2f to one thread\n", s, s / e, s / one);
    std::printf("  SQLite's own copy of those rows            %7.3f s  ratio %5.2f to export"
                "  (INSERT ... SELECT into an empty table; the load is %.2f of it)\n", floor, floor / e, s / floor);
    std::printf("  load into PostgreSQL (COPY) from scratch   %7.3f s  ratio %5.2f to export (goal 3, limit 5)"
                "  %5.2f to one thread\n", p, p / e, p / one);
    std::printf("  PostgreSQL's own copy of those rows        %7.3f s  ratio %5.2f to export"
                "  (INSERT ... SELECT into an empty table with the key; the load is %.2f of it)\n", pg_floor,
                pg_floor / e, p / pg_floor);
    std::printf("  second load after 1 MiB appended: SQLite   %7.3f s  (the whole log but 3 MiB: %.3f s)\n",
                median(sqlite_again), sqlite_first);
    std::printf("  second load after 1 MiB appended: PostgreSQL %5.3f s  (the whole log but 3 MiB: %.3f s)\n",
                median(pg_again), pg_first);
    std::printf("  velk-fleet summary over the rows: SQLite   %7.3f s, PostgreSQL %.3f s\n", median(sqlite_summary),
                median(pg_summary));

    auto ratio = [](double a, double b) { return bench_figure("%.2f x", a / b); };
    const std::string export_figure = bench_figure("%.3f s", e), one_figure = bench_figure("%.3f s", one);
    // Per engine: the load against the export with its limit and its aim,
    // against the one-thread export, and the engine's own floor.
    auto engine_rows = [&](const char* load_what, double seconds, double limit, double aim, const char* floor_what,
                           double floor_seconds) {
        const std::string figure = bench_figure("%.3f s", seconds);
        const std::string limit_text = bench_figure("<= %g x", limit), aim_text = bench_figure("<= %g x", aim);
        bench_goal_row("fleet", load_what, figure, export_figure, ratio(seconds, e), limit_text.c_str(), seconds <= limit * e);
        bench_goal_row("fleet", "the same against the aim", figure, export_figure, ratio(seconds, e), aim_text.c_str(),
                       seconds <= aim * e);
        bench_goal_row("fleet", "the same vs velk-export items with one thread (no goal set)", figure, one_figure,
                       ratio(seconds, one), nullptr, false);
        bench_goal_row("fleet", floor_what, bench_figure("%.3f s", floor_seconds), export_figure, ratio(floor_seconds, e),
                       nullptr, false);
    };
    engine_rows("the 1 GiB log into SQLite from scratch vs velk-export items to CSV (all cores; medians)", s, 3, 1.5,
                "SQLite's own floor: the loaded rows copied by INSERT ... SELECT into an empty table, vs velk-export items",
                floor);
    engine_rows("the same log into PostgreSQL with COPY from scratch vs velk-export items (all cores; medians)", p, 5, 3,
                "PostgreSQL's own floor: the loaded rows copied by INSERT ... SELECT into an empty table with the key, "
                "vs velk-export items",
                pg_floor);
    bench_goal_row("fleet", "second load after 1 MiB appended, SQLite / PostgreSQL, vs loading the log but 3 MiB from scratch",
                   bench_figure("%.3f", median(sqlite_again)) + " / " + bench_figure("%.3f s", median(pg_again)),
                   bench_figure("%.3f", sqlite_first) + " / " + bench_figure("%.3f s", pg_first),
                   bench_figure("%.3f", median(sqlite_again) / sqlite_first) + " / " +
                       bench_figure("%.3f x", median(pg_again) / pg_first),
                   nullptr, false);
    return 0;
}
