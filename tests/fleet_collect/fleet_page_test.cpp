// velk-web's fleet page: after a collect, /api/fleet and the table #fleet of
// /fleet hold, station by station, the very fields `velk-fleet summary`
// prints; without --fleet there is no such page, and a database that cannot
// be read costs the fleet page only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "collect_http.h"
#include "export/run_command.h"
#include "fleet_collect/fleet_database.h"
#include "fleet_collect/items_csv.h"
#include "fleet_collect/station_relay.h"
#include "fleet_collect/web_station.h"
#include "test_support/scratch_dir.h"

namespace {

// Runs the built programs and compares three views of one fleet database: the text of `velk-fleet
// summary`, the JSON of /api/fleet and the HTML table of /fleet. Helpers bring each view to the
// same shape, a list of strings per station in the summary's field order, so a plain == checks the
// values, the order of the fields and the order of the stations. The first test runs once for each
// database engine; the second covers velk-web without a fleet database and with one it cannot
// reach.
const std::string build_dir = VELK_BUILD_DIR;

// Only a failed transfer counts as a failure here; the status is left to the caller, as some tests
// expect 404 or 503. After a failure the test goes on with whatever the reply holds.
http_reply get(const std::string& url) {
    station_http http("", 30000);
    http_reply reply;
    std::string problem;
    EXPECT_TRUE(http.get(url, reply, problem)) << url << ": " << problem;
    return reply;
}

// Splits at runs of white space, so the padding between columns does not matter. It also means
// that a field with a blank inside would come out as two.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// `velk-fleet summary`'s lines after the header, each as its fields.
std::vector<std::vector<std::string>> summary_rows(const std::string& db) {
    // The address is quoted for the shell because a PostgreSQL one can contain blanks, as in
    // "pg:host=... dbname=fleet".
    const command_result r = run_command(build_dir + "/velk-fleet summary --database '" + db + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(words_of(line).front(), "station") << r.out;
    while (std::getline(in, line)) rows.push_back(words_of(line));
    return rows;
}

// The cells of each body row of the table with the id "fleet".
std::vector<std::vector<std::string>> table_rows(const std::string& html) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t table = html.find("<table id=\"fleet\">");
    EXPECT_NE(table, std::string::npos) << html;
    // The EXPECT above does not leave the function, and an ASSERT cannot be used in one that
    // returns a value, so the search is ended by hand.
    if (table == std::string::npos) return rows;
    const std::size_t body = html.find("<tbody>", table), end = html.find("</tbody>", table);
    // A plain text search: only tags without attributes are found, and the text of a cell is taken
    // as it stands, with no entities decoded.
    for (std::size_t tr = html.find("<tr>", body); tr != std::string::npos && tr < end; tr = html.find("<tr>", tr + 1)) {
        const std::size_t tr_end = html.find("</tr>", tr);
        std::vector<std::string> cells;
        // Cells are looked for only up to this row's end. The 4 is the length of "<td>": in
        // "<td>900</td>" the closing tag is at 7, which leaves 3 characters, "900".
        for (std::size_t td = html.find("<td>", tr); td != std::string::npos && td < tr_end;
             td = html.find("<td>", td + 1))
            cells.push_back(html.substr(td + 4, html.find("</td>", td) - td - 4));
        rows.push_back(cells);
    }
    return rows;
}

// The JSON of a station in the order of the summary's fields.
std::vector<std::string> json_fields(const nlohmann::json& s) {
    // Thirteen fields: name, items, five kinds, five channels and the newest time. A key that is
    // absent makes at() throw, which fails the test.
    std::vector<std::string> fields = {s.at("station").get<std::string>(), std::to_string(s.at("items").get<long long>())};
    for (const char* kind : {"real", "dummy", "event", "event+dummy", "unmarked"})
        fields.push_back(std::to_string(s.at("kinds").at(kind).get<long long>()));
    for (const char* channel : {"1", "2", "3", "4", "none"})
        fields.push_back(std::to_string(s.at("channels").at(channel).get<long long>()));
    // The summary is expected to print "-" where the JSON has null.
    fields.push_back(s.at("newest").is_null() ? "-" : s.at("newest").get<std::string>());
    return fields;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function, and the
// calling test carries on.
void make_log(const std::string& path, int items, int seed) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(std::system((build_dir + "/velk-sim --quiet --file '" + path + "' --items " + std::to_string(items) +
                           " --seed " + std::to_string(seed))
                              .c_str()),
              0);
}

// The parameter names the engine. A database that cannot be set up skips the test in SetUp, before
// its body runs.
class fleet_page : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        database_ = std::make_unique<fleet_database>(GetParam());
        if (!database_->skip_reason().empty()) GTEST_SKIP() << database_->skip_reason();
    }
    scratch_dir scratch_;
    std::unique_ptr<fleet_database> database_;
};

TEST_P(fleet_page, shows_what_velk_fleet_summary_prints) {
    const std::string db = database_->address();
    make_log("north/a.log", 900, 11);
    make_log("north/b.log", 250, 12);
    make_log("east/c.log", 600, 13);
    // Both stations must be serving before the collect below, which asks them over HTTP.
    web_station north("north"), east("east");
    // The unnamed stream is destroyed at the end of this statement, so the file is written out and
    // closed before velk-fleet reads it.
    std::ofstream("stations.conf") << "[north]\nurl = " << north.url() << "\n[east]\nurl = " << east.url() << "\n";
    const command_result collected =
        run_command(build_dir + "/velk-fleet collect --config stations.conf --database '" + db + "'");
    ASSERT_EQ(collected.status, 0) << collected.out << collected.err;

    const auto expected = summary_rows(db);
    // Checked against known numbers first, so that the comparisons below cannot pass on empty
    // lists. North comes second although the configuration names it first, and its 1150 items are
    // the 900 and 250 of its two logs.
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[1][0], "north");
    EXPECT_EQ(expected[1][1], "1150");

    // This velk-web serves the north folder only; the rows for east can come only from the
    // database.
    web_station fleet("north", {"--fleet", db});
    const http_reply api = get(fleet.url() + "/api/fleet");
    EXPECT_EQ(api.status, 200);
    EXPECT_EQ(api.content_type, "application/json");
    const nlohmann::json doc = nlohmann::json::parse(api.body);
    std::vector<std::vector<std::string>> from_json;
    for (const nlohmann::json& s : doc.at("stations")) from_json.push_back(json_fields(s));
    EXPECT_EQ(from_json, expected);

    const http_reply page = get(fleet.url() + "/fleet");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(table_rows(page.body), expected);
    EXPECT_NE(get(fleet.url() + "/").body.find("href=\"/fleet\""), std::string::npos);
}

// The engine's name becomes the end of the test's name, as in "/sqlite".
INSTANTIATE_TEST_SUITE_P(engines, fleet_page, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& engine) { return std::string(engine.param); });

TEST(fleet_page_absent, without_fleet_or_with_a_database_that_cannot_be_read) {
    scratch_dir scratch;
    make_log("north/a.log", 50, 1);
    web_station plain("north");
    EXPECT_EQ(get(plain.url() + "/fleet").status, 404);
    EXPECT_EQ(get(plain.url() + "/api/fleet").status, 404);
    // The start page must not link to a page that is not there.
    EXPECT_EQ(get(plain.url() + "/").body.find("href=\"/fleet\""), std::string::npos);

    // A folder where no server listens: the fleet page says so, the
    // station's own pages go on.
    web_station broken("north", {"--fleet", "pg:host=" + scratch.path.string() + " dbname=fleet connect_timeout=2"});
    const http_reply fleet = get(broken.url() + "/api/fleet");
    // Unlike the 404 above, the page exists here but has no data to show. That velk-web got this
    // far also shows that it starts without reaching the database: web_station throws when it does
    // not.
    EXPECT_EQ(fleet.status, 503);
    EXPECT_EQ(fleet.body.find(scratch.path.string()), std::string::npos) << "the address was shown: " << fleet.body;
    EXPECT_EQ(get(broken.url() + "/api/logs").status, 200);
}

}  // namespace
