// velk-fleet load against `velk-export items`, in both engines: a log that
// is loaded, grows (cut anywhere, mid-line too), is cut short, is replaced,
// and a load killed half-way; after each step the stored rows are the CSV's
// rows exactly, and after a kill exactly those from before it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "export/run_command.h"
#include "fleet_store.h"
#include "scratch_postgresql.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string build_dir = VELK_BUILD_DIR;

std::string in_quotes(const std::string& word) { return "'" + word + "'"; }

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A simulator log (CR LF lines, items overlapping on the channels).
std::string simulated_log(int seed, int items) {
    const command_result r = run_command(build_dir + "/velk-sim --quiet --seed " + std::to_string(seed) + " --items " +
                                         std::to_string(items) + " --file -");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string export_csv(const std::string& log) {
    const command_result r = run_command(build_dir + "/velk-export items " + log);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The stored rows written as `velk-export items` writes them.
std::string stored_csv(const std::string& database, const std::string& station, const std::string& log) {
    auto store = fleet_open_store(database);
    store->migrate();
    store->begin();
    const std::int64_t id = store->upsert_station(station);
    const std::vector<fleet_item_row> rows = store->log_items(id, log);
    store->rollback();
    std::string csv =
        "item,position,channel,kind,label,ch1_samples,ch1_peak,ch1_peak_time,ch2_samples,ch2_peak,ch2_peak_time,"
        "ch3_samples,ch3_peak,ch3_peak_time,ch4_samples,ch4_peak,ch4_peak_time,length\r\n";
    for (const fleet_item_row& r : rows) {
        csv += std::to_string(r.item) + "," + std::to_string(r.position) + ",";
        if (r.channel > 0) csv += std::to_string(r.channel);
        csv += "," + r.kind + ",";
        if (r.label.find_first_of(",\"\r\n") != std::string::npos) {
            csv += '"';
            for (char c : r.label) csv += c == '"' ? std::string("\"\"") : std::string(1, c);
            csv += '"';
        } else {
            csv += r.label;
        }
        for (const fleet_channel_columns& ch : r.ch) {
            csv += "," + std::to_string(ch.samples) + ",";
            if (ch.has_peak) csv += std::to_string(ch.peak) + "," + std::to_string(ch.peak_time);
            else csv += ",";
        }
        csv += "," + std::to_string(r.length) + "\r\n";
    }
    return csv;
}

// One engine: its address, and the server behind it for PostgreSQL.
class FleetLoad : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "postgresql") {
            server_ = std::make_unique<scratch_postgresql>();
            if (!server_->running()) GTEST_SKIP() << "no PostgreSQL server: " << server_->skip_reason();
            database_ = server_->address();
        } else {
            database_ = "sqlite:" + (scratch_.path / "fleet.sqlite").string();
        }
        std::filesystem::create_directory("station");
    }

    command_result load() {
        return run_command(build_dir + "/velk-fleet load --database " + in_quotes(database_) +
                           " --station river-3 --threads 3 station");
    }

    // The stored rows of station/RUN.LOG against velk-export items of it
    // (or of `expected_log`, the file as it was).
    void expect_rows_of(const std::string& log_text, const std::string& step) {
        write_file("expected.log", log_text);
        EXPECT_EQ(stored_csv(database_, "river-3", "RUN.LOG"), export_csv("expected.log")) << step;
    }

    scratch_dir scratch_;
    std::unique_ptr<scratch_postgresql> server_;
    std::string database_;
};

TEST_P(FleetLoad, stores_the_items_of_velk_export_through_growth_cuts_and_replacement) {
    const std::string a = simulated_log(5, 600), b = simulated_log(9, 400);
    // Each step: what the log holds, and the word the load says of it.
    struct step {
        const char* what;
        std::string text;
        const char* said;
    } steps[] = {
        {"first load", a.substr(0, a.size() * 3 / 10), "new"},
        {"grown to a line's middle", a.substr(0, a.size() / 2 + 17), "grown"},
        {"grown by one byte", a.substr(0, a.size() / 2 + 18), "grown"},
        {"grown to a line end", a.substr(0, a.find('\n', a.size() * 7 / 10) + 1), "grown"},
        {"grown whole", a, "grown"},
        {"the same again", a, "unchanged"},
        {"cut short", a.substr(0, a.size() * 4 / 10), "cut short"},
        {"replaced by another log", b, "replaced"},
        {"the other log grown by the first's tail", b + a.substr(a.size() / 2), "grown"},
        // Longer, with the same first bytes, but no item where the last
        // load stopped: written over, not grown.
        {"written over past its head", b.substr(0, 4096) + a + a, "replaced"},
    };
    for (const step& s : steps) {
        write_file("station/RUN.LOG", s.text);
        const command_result r = load();
        ASSERT_EQ(r.status, 0) << s.what << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("river-3/RUN.LOG: ") + s.said), std::string::npos) << s.what << ": " << r.out;
        expect_rows_of(s.text, s.what);
    }
}

// A load that stopped in an item just after an end line reads on from
// there. In fixtures/end_line_reach.log the end line of item 34 is used by
// item 35's header and item 36's comes within 8 lines of where the read
// begins: 36 is drawn from its own header line, as the whole file's scan
// draws it, not from the used end line.
TEST_P(FleetLoad, reads_on_after_an_end_line_as_the_whole_file_s_scan_does) {
    const std::string log = read_whole_file(std::string(VELK_SOURCE_DIR) + "/tests/fleet/fixtures/end_line_reach.log");
    const std::size_t header_34 = log.find("S 0034");
    ASSERT_NE(header_34, std::string::npos);
    // (The simulator's items 33 to 36 are items 1 to 4 here.) Cut in the
    // data line after item 34's header, then in item 35's header
    // line (a load while it is being written: its item is read on, not the
    // whole log again), then whole.
    const std::size_t header_35 = log.find("S 0035");
    ASSERT_NE(header_35, std::string::npos);
    const struct {
        std::size_t size;
        const char* said;
    } steps[] = {{log.find('\n', header_34) + 31, "new"},
                 {header_35 + 12, "grown, 2 items read from item 2"},
                 {log.size(), "grown, 2 items read from item 3"}};
    for (const auto& step : steps) {
        write_file("station/RUN.LOG", log.substr(0, step.size));
        const command_result r = load();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(step.said), std::string::npos) << r.out;
        expect_rows_of(log.substr(0, step.size), "cut at " + std::to_string(step.size));
    }
}

TEST_P(FleetLoad, summary_counts_kinds_and_channels_as_the_csv_has_them) {
    const std::string a = simulated_log(11, 300);
    write_file("station/ONE.LOG", a);
    write_file("station/TWO.LOG", a.substr(0, a.size() / 3));
    ASSERT_EQ(load().status, 0);
    // From the CSVs: items, kinds in the table's order, channels 1-4 and none.
    long long expected[1 + 5 + 5] = {};
    const char* kinds[] = {"real", "dummy", "event", "event+dummy", "unmarked"};
    for (const char* log : {"station/ONE.LOG", "station/TWO.LOG"}) {
        std::istringstream csv(export_csv(log));
        std::string line;
        std::getline(csv, line);
        while (std::getline(csv, line)) {
            std::istringstream fields(line);
            std::string item, position, channel, kind;
            std::getline(fields, item, ',');
            std::getline(fields, position, ',');
            std::getline(fields, channel, ',');
            std::getline(fields, kind, ',');
            ++expected[0];
            for (int k = 0; k < 5; ++k) expected[1 + k] += kind == kinds[k];
            expected[6 + (channel.empty() ? 4 : std::stoi(channel) - 1)] += 1;
        }
    }
    const command_result r =
        run_command(build_dir + "/velk-fleet summary --database " + in_quotes(database_));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream table(r.out);
    std::string header, station;
    std::getline(table, header);
    EXPECT_EQ(header.rfind("station", 0), 0u) << r.out;
    table >> station;
    EXPECT_EQ(station, "river-3");
    for (long long want : expected) {
        long long got = -1;
        table >> got;
        EXPECT_EQ(got, want) << r.out;
    }
    std::string newest;
    table >> newest;
    EXPECT_EQ(newest.size(), 20u) << "an ISO 8601 UTC time: " << r.out;
}

// Programs started at once on a new database (a fleet's collectors, a
// load beside a summary) make the tables once between them, none failing.
TEST_P(FleetLoad, programs_started_at_once_migrate_a_new_database_once) {
    const std::string command = "for i in 1 2 3 4 5 6 7 8; do (" + build_dir + "/velk-fleet migrate --database " +
                                in_quotes(database_) + "; echo exit $?) >migrate.$i.out 2>&1 & done; wait";
    ASSERT_EQ(run_command(command).status, 0);
    for (int i = 1; i <= 8; ++i) {
        const std::string out = read_whole_file("migrate." + std::to_string(i) + ".out");
        EXPECT_NE(out.find("schema version 1\nexit 0\n"), std::string::npos) << out;
    }
}

// Rows stored by another program (the collector) may hold a kind or a
// channel that no log of this version has: counted all the same.
TEST_P(FleetLoad, summary_counts_kinds_and_channels_it_does_not_know) {
    auto store = fleet_open_store(database_);
    store->migrate();
    store->begin();
    const std::int64_t station = store->upsert_station("far-away");
    fleet_log_record record;
    record.name = "A.LOG";
    record.items = 3;
    record.modified = "2026-12-24T10:00:00Z";
    const std::int64_t log = store->replace_log(station, record, false);
    fleet_item_row rows[3];
    const std::pair<const char*, int> kind_channel[] = {{"real", 1}, {"shoal", 7}, {"real", 0}};
    for (int i = 0; i < 3; ++i) {
        rows[i].item = i + 1;
        rows[i].kind = kind_channel[i].first;
        rows[i].channel = kind_channel[i].second;
    }
    store->append_items(log, rows, 3);
    store->commit();
    const std::vector<fleet_station_summary> summary = store->summary();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].items, 3);
    using kinds = std::vector<std::pair<std::string, std::int64_t>>;
    using channels = std::vector<std::pair<int, std::int64_t>>;
    EXPECT_EQ(summary[0].by_kind, (kinds{{"real", 2}, {"shoal", 1}}));
    EXPECT_EQ(summary[0].by_channel, (channels{{0, 1}, {1, 1}, {7, 1}}));
    EXPECT_EQ(summary[0].newest, "2026-12-24T10:00:00Z");
}

// Starts a load whose standard output is a pipe already full, so that it
// stops at its line for the log, written just before the log's transaction
// is committed; kills it there with SIGKILL.
void kill_before_commit(const std::string& command) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string fill(4096, 'x');
    while (::write(out[1], fill.data(), fill.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    bool blocked = false;
    for (int i = 0; i < 60000 && !blocked; ++i) {
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        wchan >> where;
        blocked = where.find("pipe_write") != std::string::npos;
        int status;
        if (!blocked && ::waitpid(pid, &status, WNOHANG) == pid) {
            ::close(out[0]);
            FAIL() << "the load ended before its line was written";
        }
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    EXPECT_TRUE(blocked) << "the load never reached its line";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_P(FleetLoad, a_load_killed_before_its_commit_leaves_the_database_as_before) {
    const std::string a = simulated_log(13, 500), b = simulated_log(17, 300);
    // What the log held at the last load (empty: never loaded), what it
    // holds when the load is killed.
    struct kill_case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"a new log", "", a},
        {"a grown log", a.substr(0, a.size() / 2), a},
        {"a replaced log", a, b},
    };
    for (const kill_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("station/RUN.LOG");
        if (!c.before.empty()) {
            write_file("station/RUN.LOG", c.before);
            ASSERT_EQ(load().status, 0);
        }
        const std::string rows_before = stored_csv(database_, "river-3", "RUN.LOG");
        write_file("station/RUN.LOG", c.after);
        kill_before_commit(build_dir + "/velk-fleet load --database " + in_quotes(database_) +
                           " --station river-3 station");
        EXPECT_EQ(stored_csv(database_, "river-3", "RUN.LOG"), rows_before);
        const command_result again = load();
        ASSERT_EQ(again.status, 0) << again.err;
        expect_rows_of(c.after, "loaded again");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, FleetLoad, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& engine) { return std::string(engine.param); });

}  // namespace
