// velk-fleet given what it cannot use: a database that refuses the
// connection or is no database, paths that are no logs, wrong arguments.
// Each gets a clear message and its exit status; what is stored stays.
#include <fstream>

#include <gtest/gtest.h>

#include "export/run_command.h"
#include "test_support/scratch_dir.h"

namespace {

// Runs the built velk-fleet through the shell and checks its exit status, its message and what is
// left on disk. Status 2 stands for arguments that are refused, status 1 for a database or log
// path that cannot be used. Each test works on files of its own, so their order does not matter.
const std::string fleet = std::string(VELK_BUILD_DIR) + "/velk-fleet";

TEST(FleetBadInput, databases_that_cannot_be_used_are_named_with_the_reason) {
    scratch_dir scratch;
    std::filesystem::create_directory("station");
    // A log with one complete item, so that the database is the only thing that can make the load
    // fail.
    std::ofstream("station/RUN.LOG") << "S0001 08:00:00 +100 Ch 1   100\r\nD 1 100\r\nF\r\n";
    std::ofstream("junk.sqlite") << "this is not an SQLite database, only text long enough to be read as one";
    const std::string junk_before = read_whole_file("junk.sqlite");
    struct bad_database {
        const char* what;
        // The address becomes part of a shell command, so those with spaces or a "?" carry their
        // own single quotes.
        std::string address;
        const char* said;
    } cases[] = {
        // A socket folder with no server in it: the connection is refused.
        {"no server", "'pg:host=" + scratch.path.string() + " port=5432 dbname=fleet connect_timeout=5'",
         "cannot connect to the PostgreSQL database"},
        {"a URI to no server", "'postgresql:///fleet?host=" + scratch.path.string() + "'",
         "cannot connect to the PostgreSQL database"},
        {"a file that is no database", "junk.sqlite", "file is not a database"},
        {"a folder that is missing", "sqlite:missing/fleet.sqlite", "cannot open the SQLite database"},
    };
    for (const bad_database& c : cases) {
        // One command that writes and one that reads, so neither may change or replace a file it
        // cannot use; the comparison after the loops covers both.
        for (const char* command : {" load --station s station", " summary"}) {
            const command_result r = run_command(fleet + command + " --database " + c.address);
            EXPECT_EQ(r.status, 1) << c.what << command << ": " << r.err;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << command << ": " << r.err;
            EXPECT_TRUE(r.out.empty()) << c.what << command << ": " << r.out;
        }
    }
    EXPECT_EQ(read_whole_file("junk.sqlite"), junk_before);
}

TEST(FleetBadInput, a_path_that_is_no_log_is_named_and_the_others_are_loaded) {
    scratch_dir scratch;
    std::filesystem::create_directory("station");
    std::ofstream("station/RUN.LOG") << "S0001 08:00:00 +100 Ch 1   100\r\nD 1 100\r\nF\r\n";
    // The missing path comes first, so the line for RUN.LOG shows that the load went on past it.
    // The status is still 1, although the other log was stored.
    const command_result r = run_command(fleet + " load --database fleet.sqlite --station s missing station");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing: No such file or directory"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("s/RUN.LOG: new, 1 items read from item 1, 1 in all"), std::string::npos) << r.out;
}

TEST(FleetBadInput, wrong_arguments_are_refused_before_anything_is_opened) {
    scratch_dir scratch;
    struct bad_arguments {
        const char* args;
        const char* said;
    } cases[] = {
        {"", "no command given"},
        {"fetch", "unknown command fetch"},
        {"load --database f.sqlite", "load needs the station's log files or their folder"},
        {"load --database f.sqlite --threads 0 .", "--threads wants a whole number from 1 to 64, not '0'"},
        {"load --database f.sqlite --colour red .", "unknown option --colour for load"},
        {"load --database", "--database needs a value"},
        {"summary", "no database: give --database or set VELK_FLEET_DATABASE"},
    };
    for (const bad_arguments& c : cases) {
        // A VELK_FLEET_DATABASE set in the tester's environment would give summary a database, and
        // its case would not get the expected message.
        const command_result r = run_command("env -u VELK_FLEET_DATABASE " + fleet + " " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
    }
    // Three of the cases name f.sqlite along with another mistake; a load that opened its database
    // before checking the rest could leave that file behind.
    EXPECT_FALSE(std::filesystem::exists("f.sqlite"));
}

}  // namespace
