// velk-fleet collect against velk-web stations on loopback ports, each
// behind a relay that can stop it half-way or make it answer wrongly:
// several stations at once, one stopped half-way, logs that grow, are
// replaced or cut short, and stations or databases that answer wrongly. After every run the database
// holds, per log, exactly the rows `velk-export items` gives for the file, or
// for a station that failed a prefix of them made of whole pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/run_command.h"
#include "fleet_collect/fleet_database.h"
#include "fleet_collect/items_csv.h"
#include "fleet_collect/station_relay.h"
#include "fleet_collect/web_station.h"
#include "fleet_store.h"
#include "test_support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string velk_fleet = std::string(VELK_BUILD_DIR) + "/velk-fleet";

// The log is made by velk-sim from an item count and a seed, so two logs meant to differ take
// different seeds. The ASSERT needs a void function and ends only this helper: after a failed
// velk-sim the calling test goes on, already marked as failed.
void make_log(const fs::path& path, int items, int seed) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const std::string command = std::string(VELK_BUILD_DIR) + "/velk-sim --quiet --file '" + path.string() +
                                "' --items " + std::to_string(items) + " --seed " + std::to_string(seed);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Binary mode keeps each byte as it is, which the cuts by byte count depend on. A file that cannot
// be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a velk-fleet started next can read it. Writing over an existing file keeps its mode;
    // callers that care set it afterwards.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct station_entry {
    std::string name, url, token;
};

void write_config(const std::string& path, const std::vector<station_entry>& stations) {
    std::ofstream out(path, std::ios::trunc);
    for (const station_entry& s : stations) {
        out << "[" << s.name << "]\nurl = " << s.url << "\n";
        // A station without a token gets no token line at all, rather than an empty one.
        if (!s.token.empty()) out << "token = " << s.token << "\n";
    }
    // The text has to be on disk before velk-fleet starts, hence the explicit close. Mode 0600 is
    // needed as soon as a station has a token: collect refuses a config that holds tokens and is
    // open to others.
    out.close();
    ::chmod(path.c_str(), 0600);
}

// The page size of 100 is what the row counts in these tests rest on: four good pages are 400
// rows. Two tries give the "after 2 passes" text, and no wait between them keeps the tests quick.
// The database address is quoted because a PostgreSQL one contains spaces. The extra options come
// last so that a case can give --tries again with its own value.
command_result collect(const std::string& db, const std::string& options = "") {
    return run_command(velk_fleet + " collect --config stations.conf --database '" + db +
                       "' --page-size 100 --tries 2 --retry-wait 0 " + options);
}

// The rows the database holds for one log of a station.
std::vector<csv_row> stored_rows(const std::string& db, const std::string& station, const std::string& log) {
    // Reads through the store interface instead of velk-fleet's output, so the tests compare what
    // was really stored and not what the program reported.
    std::unique_ptr<fleet_store> store = fleet_open_store(db);
    std::vector<csv_row> rows;
    for (const fleet_item_row& row : store->log_items(store->upsert_station(station), log))
        rows.push_back(row_fields(row));
    return rows;
}

// Row by row, naming the first row that differs.
void expect_rows_equal(const std::vector<csv_row>& stored, const std::vector<csv_row>& exported,
                       const std::string& what) {
    // EXPECT rather than ASSERT, so that after a difference in size the loop still looks for the
    // first row that differs. The loop stops at the shorter list, which keeps both indexes in
    // range.
    EXPECT_EQ(stored.size(), exported.size()) << what;
    for (std::size_t i = 0; i < std::min(stored.size(), exported.size()); ++i)
        if (stored[i] != exported[i]) {
            // Rows are numbered from 1 in the message. Returning after the first difference avoids
            // a failure for each later row when one missing row has shifted the rest.
            ADD_FAILURE() << what << ": row " << i + 1 << " differs: stored " << ::testing::PrintToString(stored[i])
                          << ", velk-export " << ::testing::PrintToString(exported[i]);
            return;
        }
}

// The database knows a log by its file name alone, under its station: north/a1.log is the log
// a1.log of north. velk-export needs the whole path to read the same file.
void expect_log_equal(const std::string& db, const std::string& station, const fs::path& log) {
    expect_rows_equal(stored_rows(db, station, log.filename().string()), export_items_rows(log.string()),
                      station + " " + log.string());
}

// The stored rows are the first whole pages of the file's rows.
void expect_whole_pages(const std::string& db, const std::string& station, const fs::path& log,
                        std::size_t expected_rows) {
    // With expected_rows at 0 this checks that nothing of the log was stored.
    const std::vector<csv_row> stored = stored_rows(db, station, log.filename().string());
    std::vector<csv_row> all = export_items_rows(log.string());
    // Without this check, resize would lengthen a list that is too short with empty rows, and the
    // comparison would blame the database for a log that was made too small.
    ASSERT_GE(all.size(), expected_rows);
    all.resize(expected_rows);
    expect_rows_equal(stored, all, station + " " + log.string());
}

// velk-web on a station folder, seen through a relay.
struct test_station {
    // The order of the two members matters: the relay is built from web's address, so web must
    // exist first, and the relay is destroyed before the velk-web it forwards to.
    web_station web;
    station_relay relay;
    test_station(const std::string& folder, station_relay::options o) : web(folder), relay(web.url(), std::move(o)) {}
    std::string url() const { return relay.url(); }
};

// collect must only read from a station. The rfind from position 0 tests whether the line starts
// with "GET "; a station that got no request passes too.
bool only_gets(const station_relay& station) {
    for (const std::string& line : station.request_lines())
        if (line.rfind("GET ", 0) != 0) return false;
    return true;
}

class collect_from_stations : public ::testing::TestWithParam<const char*> {
protected:
    // The skip stands in SetUp so that the test body does not run when the engine is not
    // available, for example when PostgreSQL is not installed.
    void SetUp() override {
        database_ = std::make_unique<fleet_database>(GetParam());
        if (!database_->skip_reason().empty()) GTEST_SKIP() << database_->skip_reason();
    }
    std::string db() const { return database_->address(); }

    // Declared before database_, so the scratch folder is made first and is still there while the
    // database is being destroyed.
    scratch_dir scratch_;
    std::unique_ptr<fleet_database> database_;
};

TEST_P(collect_from_stations, one_stopped_half_way_is_named_and_completes_at_the_next_run) {
    make_log("north/a1.log", 1200, 1);
    make_log("north/a2.log", 300, 2);
    make_log("east/b1.log", 800, 3);
    make_log("south/c1.log", 1500, 4);
    make_log("south/c2.log", 200, 5);
    test_station north("north", {}), east("east", {});
    // South's velk-web is stopped when its fifth page is asked for.
    auto south_web = std::make_unique<web_station>("south");
    // The 4 lets four item pages through before the action stops velk-web. At 100 rows a page that
    // leaves 400 of the 1500 rows of c1.log stored and none of c2.log. The lambda holds a plain
    // pointer to south_web, so this relay must go before that object does.
    auto south = std::make_unique<station_relay>(south_web->url(),
                                                 station_relay::options{"", 4, {}, [web = south_web.get()] { web->stop(); }});
    write_config("stations.conf", {{"north", north.url(), ""}, {"east", east.url(), ""}, {"south", south->url(), ""}});

    const command_result first = collect(db());
    // One incomplete station is enough for exit status 1, even though the other two have all their
    // rows.
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_NE(first.out.find("north: complete: 2 logs, 1500 new items"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("east: complete: 1 log, 800 new items"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("south: NOT complete after 2 passes"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("2 of 3 stations complete"), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("south: pass 1 failed"), std::string::npos) << first.err;
    expect_log_equal(db(), "north", "north/a1.log");
    expect_log_equal(db(), "north", "north/a2.log");
    expect_log_equal(db(), "east", "east/b1.log");
    expect_whole_pages(db(), "south", "south/c1.log", 400);
    EXPECT_TRUE(only_gets(*south));

    // Back again: the rest of south comes in; north and east have nothing new
    // and are only asked for their lists.
    const int north_pages = north.relay.item_pages();
    south.reset();   // its stop action points at the velk-web it stopped
    // The assignment destroys the stopped web_station, which is why the relay pointing at it had
    // to go first.
    south_web = std::make_unique<web_station>("south");
    south = std::make_unique<station_relay>(south_web->url(), station_relay::options{});
    // The new relay has an address of its own, so the config is written again. The station's name
    // is unchanged, and it is what joins this run to the 400 rows already stored.
    write_config("stations.conf", {{"north", north.url(), ""}, {"east", east.url(), ""}, {"south", south->url(), ""}});
    const command_result second = collect(db());
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("north: complete: 2 logs, 0 new items"), std::string::npos) << second.out;
    // South's two logs hold 1500 + 200 rows and 400 were stored by the first run, so 1300 are new.
    // A larger number would mean that stored pages were counted or fetched again.
    EXPECT_NE(second.out.find("south: complete: 2 logs, 1300 new items"), std::string::npos) << second.out;
    // An unchanged count shows that north's item pages were not asked for again, which "0 new
    // items" alone would not prove.
    EXPECT_EQ(north.relay.item_pages(), north_pages);
    // The folder name doubles as the station name, so both arguments come from the one path.
    for (const char* log : {"north/a1.log", "north/a2.log", "east/b1.log", "south/c1.log", "south/c2.log"})
        expect_log_equal(db(), fs::path(log).parent_path().string(), log);
    for (const station_relay* s : {&north.relay, &east.relay, south.get()}) EXPECT_TRUE(only_gets(*s));
}

// A log that changes between two runs; after each run the table is the
// file's rows.
struct change_case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // gets the bytes of both logs and returns what the file holds before the second run.
    std::string (*change)(const std::string& full, const std::string& other);
    std::size_t first_cut_fraction;   // the first run sees this part of the file (1: all of it)
    bool anew;                        // the second run loads it from its first item
};

const change_case change_cases[] = {
    // Cut in the middle of an item: its row grows at the next run.
    {"grown", [](const std::string& full, const std::string&) { return full; }, 2, false},
    {"replaced", [](const std::string&, const std::string& other) { return other; }, 1, true},
    {"cut_short", [](const std::string& full, const std::string&) { return full.substr(0, full.size() / 4); }, 1,
     true},
};

TEST_P(collect_from_stations, a_log_that_grew_was_replaced_or_cut_short) {
    for (const change_case& c : change_cases) {
        SCOPED_TRACE(c.name);
        // All cases of one engine share a database, so each uses a station of its own; otherwise
        // rows from an earlier case would be taken for the log's history.
        const std::string station = std::string("st-") + c.name;
        make_log("full.log", 700, 7);
        make_log("other.log", 650, 8);
        const std::string full = read_bytes("full.log"), other = read_bytes("other.log");
        const fs::path log = fs::path(station) / "run.log";
        fs::create_directories(station);
        // The 37 extra bytes move the cut away from the exact half. For a file of 1000 bytes,
        // fraction 2 keeps 537; fraction 1 asks for 1037, and substr stops at the end, giving the
        // whole file.
        write_bytes(log, full.substr(0, full.size() / c.first_cut_fraction + 37));
        test_station s(station, {});
        write_config("stations.conf", {{station, s.url(), ""}});

        const command_result first = collect(db());
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        // For the grown case this already compares a file that ends inside an item, so the
        // unfinished row must match velk-export too.
        expect_log_equal(db(), station, log);

        // The file changes under a velk-web that keeps running, at the same path and address, so
        // collect can notice it only from what the station answers.
        write_bytes(log, c.change(full, other));
        const command_result second = collect(db());
        ASSERT_EQ(second.status, 0) << second.out << second.err;
        // Checked both ways: a replaced or shortened log must be reported as loaded anew, and one
        // that only grew must not be.
        EXPECT_EQ(second.out.find("1 loaded anew") != std::string::npos, c.anew) << second.out;
        expect_log_equal(db(), station, log);
    }
}

// Runs each TEST_P above once per engine and puts the engine's name in the test's name.
INSTANTIATE_TEST_SUITE_P(engines, collect_from_stations, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& engine) { return std::string(engine.param); });

// A station that answers wrongly beside one that answers well: the good one
// completes, the bad one is named with what was wrong, and of its log only
// whole pages are stored.
struct bad_station_case {
    const char* name;
    // The relay demands wanted_token and the config sends sent_token. They differ only in the
    // wrong-token case; both empty means that no token is involved.
    std::string wanted_token, sent_token;
    station_relay::bend_fn bend;
    std::string message;
    // Rows kept from the good pages before the bad answer, so a multiple of the page size of 100.
    std::size_t stored_rows;
    // Whether a failed first pass is followed by another. It is false for a refused token, and for
    // the case that allows a single try.
    bool tried_again;
    // A station that never answers is given up after a time-out well beyond
    // what the good station's answers take, once.
    std::string options = "";
};

// The outer optional says whether to interfere: empty lets the request through to velk-web. Inside
// it, an empty optional means no answer at all, which ends in a time-out, and an empty string
// closes the connection without a byte, which gives "Empty reply from server".
std::optional<std::optional<std::string>> on_list(const std::string& target, std::optional<std::string> reply) {
    // Even an empty reply is wrapped here in an outer optional that holds a value, so "never
    // answer" is not mistaken for "let it through".
    if (target == "/api/logs") return reply;
    return std::nullopt;
}

TEST(collect_bad_input, a_bad_station_is_named_and_the_others_complete) {
    const std::string token(64, 'a'), other_token(64, 'b');
    const bad_station_case cases[] = {
        {"wrong token", token, other_token, {}, "the station refused the token (HTTP 401)", 0, false},
        {"not JSON",
         "",
         "",
         [](const std::string& t, int) {
             return on_list(t, loopback_server::reply(200, "application/json", "<html>busy</html>"));
         },
         "/api/logs: the reply is not JSON",
         0,
         true},
        {"a web page",
         "",
         "",
         [](const std::string& t, int) { return on_list(t, loopback_server::reply(200, "text/html", "<p>hi</p>")); },
         "the reply is text/html, not JSON",
         0,
         true},
        {"a field of the wrong type",
         "",
         "",
         [](const std::string& t, int) {
             return on_list(t, loopback_server::reply(200, "application/json",
                                                      R"({"station":"x","logs":[{"name":"run.log","size":"big"}]})"));
         },
         "\"size\" is missing or not a count",
         0,
         true},
        {"junk on the third page",
         "",
         "",
         [](const std::string&, int page) -> std::optional<std::optional<std::string>> {
             // Pages count from 1, so pages 1 and 2 come through unchanged and 200 rows are
             // stored.
             if (page >= 3) return loopback_server::reply(200, "application/json", R"({"name":"run.log"})");
             return std::nullopt;
         },
         "\"size\" is missing or not a count",
         200,
         true},
        {"a row without its fields",
         "",
         "",
         [](const std::string& t, int page) -> std::optional<std::optional<std::string>> {
             if (page < 2) return std::nullopt;
             (void)t;
             // The page continues at item 101, right after the 100 rows of the first page, and has
             // the fields a page needs, so that the row without a position is what collect
             // complains about.
             return loopback_server::reply(
                 200, "application/json",
                 R"({"name":"run.log","size":1,"head_hash":")" + std::string(64, '0') +
                     R"(","items":500,"from":101,"rows":[{"item":7}]})");
         },
         "row 1: \"position\" is missing",
         100,
         true},
        {"no answer", "", "", [](const std::string& t, int) { return on_list(t, std::optional<std::string>()); },
         "timed out", 0, false, "--timeout 10 --tries 1"},
        {"gone", "", "", [](const std::string& t, int) { return on_list(t, std::string()); },
         "Empty reply from server", 0, true},
    };
    for (const bad_station_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case gives it an empty database and new logs. It is declared
        // before the stations, so they are gone before it is.
        scratch_dir scratch;
        make_log("good/run.log", 300, 1);
        make_log("bad/run.log", 500, 2);
        test_station good("good", {}), bad("bad", {c.wanted_token, -1, c.bend, {}});
        write_config("stations.conf", {{"good", good.url(), ""}, {"bad", bad.url(), c.sent_token}});
        const std::string db = "sqlite:" + (scratch.path / "fleet.db").string();

        const command_result r = collect(db, c.options);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("good: complete: 1 log, 300 new items"), std::string::npos) << r.out;
        // The message is searched for from here on, so that it counts only when it follows the bad
        // station's name. The ASSERT is needed because a search starting at npos finds nothing and
        // would hide the real failure.
        const std::size_t named = r.out.find("bad: NOT complete");
        ASSERT_NE(named, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message, named), std::string::npos) << r.out;
        // The "pass 1 failed" line appears only when another pass follows, so its presence shows
        // whether collect tried again.
        EXPECT_EQ(r.err.find("bad: pass 1 failed") != std::string::npos, c.tried_again) << r.err;
        expect_whole_pages(db, "bad", "bad/run.log", c.stored_rows);
        expect_log_equal(db, "good", "good/run.log");
        // Only the wrong-token case sends this token; there the refusal must be reported without
        // quoting it.
        EXPECT_EQ((r.out + r.err).find(other_token), std::string::npos) << "a token was printed";
        EXPECT_TRUE(only_gets(bad.relay));
    }
}

// Whatever stops the run before a station is asked: a clear message, the
// exit status that says which, and no token shown.
TEST(collect_bad_input, bad_configs_and_databases_that_refuse) {
    scratch_dir scratch;
    const std::string token(64, 'c');
    const std::string good_db = "sqlite:" + (scratch.path / "fleet.db").string();
    struct config_case {
        const char* name;
        std::string config;
        mode_t mode;
        std::string token_file;   // written with mode 0644 when not empty
        std::string db;
        // 2 for a config that is refused, 3 for a database that cannot be opened; 1 is kept for
        // runs in which a station did not complete.
        int status;
        std::string message;
    };
    // The station address is never used, because each case must fail before a station is asked.
    // Most differ from a valid setup in one point, so the message can be tied to that point.
    const config_case cases[] = {
        {"config with a token open to others", "[a]\nurl = http://127.0.0.1:1\ntoken = " + token + "\n", 0644, "",
         good_db, 2, "the config holds tokens and is open to others (mode 0644); refused: chmod 600"},
        {"token file open to others", "[a]\nurl = http://127.0.0.1:1\ntoken-file = a.token\n", 0644, token + "\n",
         good_db, 2, "a.token: token file is open to others (mode 0644); refused: chmod 600"},
        {"unknown setting", "[a]\nurl = http://127.0.0.1:1\npassword = x\n", 0600, "", good_db, 2,
         "stations.conf:3: unknown setting password"},
        {"no url", "[a]\n", 0600, "", good_db, 2, "stations.conf:1: station a has no url"},
        {"a password in the url", "[a]\nurl = http://me:" + token + "@127.0.0.1:1/\n", 0600, "", good_db, 2,
         "stations.conf:2: url must not hold a user or password"},
        {"PostgreSQL not running", "[a]\nurl = http://127.0.0.1:1\n", 0600, "",
         "pg:host=" + scratch.path.string() + " dbname=fleet connect_timeout=2", 3,
         "could not be opened"},
        {"SQLite in a missing folder", "[a]\nurl = http://127.0.0.1:1\n", 0600, "",
         "sqlite:" + (scratch.path / "missing" / "fleet.db").string(), 3, "could not be opened"},
    };
    for (const config_case& c : cases) {
        SCOPED_TRACE(c.name);
        // stations.conf is reused from case to case and keeps its old mode when rewritten, so the
        // mode is set again each time. chmod also makes it exact whatever the umask is, as the
        // messages quote it.
        write_bytes("stations.conf", c.config);
        ::chmod("stations.conf", c.mode);
        if (!c.token_file.empty()) {
            write_bytes("a.token", c.token_file);
            ::chmod("a.token", 0644);
        }
        const command_result r = collect(c.db);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ((r.out + r.err).find(token), std::string::npos) << "the token was printed";
    }
}

TEST(collect_bad_input, bad_arguments) {
    scratch_dir scratch;
    // No mode is set here: the config holds no token, so it may be readable by others.
    write_bytes("stations.conf", "[a]\nurl = http://127.0.0.1:1\n");
    const std::string db = " --database sqlite:fleet.db";
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"--config stations.conf" + db + " --jobs 0", "--jobs wants a number from 1 to 64, not '0'"},
        {"--config stations.conf" + db + " --page-size 1001", "--page-size wants a number from 1 to 1000"},
        {"--config stations.conf" + db + " --timeout 0.05", "--timeout wants a number from 0.1 to 3600, not '0.05'"},
        {"--config stations.conf" + db + " --tries 2.5", "--tries wants a whole number, not '2.5'"},
        {"--config stations.conf" + db + " --colour", "unknown option '--colour'"},
        {"--config" + db, "unknown argument"},
        {db, "collect needs --config FILE"},
        {"--config missing.conf" + db, "missing.conf: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Calls velk-fleet directly because collect() would add its own --config and --database,
        // and these cases are about leaving out or spoiling such arguments.
        const command_result r = run_command(velk_fleet + " collect " + c.arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The cases share one folder, so a fleet.db made by one of them would fail the later ones
        // too; the first failure is the one to look at.
        EXPECT_FALSE(std::filesystem::exists("fleet.db")) << "a database was made before the arguments were checked";
    }
}

}  // namespace
