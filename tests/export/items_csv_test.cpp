// velk-export items and summary on a small log written for the purpose
// (fixtures/small.log), whose every field is worked out by hand:
//
//  line  offset  text
//   1      0     S header, channel 1, real, label with a comma and quotes
//   2     35     D  ch0 10, ch0 -20, ch0 5        three moments
//   3     45     D  ch0 3, ch1 7                  a fourth moment
//   4     53     F 1                              item 1 ends
//   5     63     D  ch2 100                       drawn with item 2
//   6     69     S channel 3, "E" and "*"         position: the line after F 1
//   7    104     D  ch2 -128, ch3 50
//   8    112     a line of another kind
//   9    138     D  ch2 -1, ch3 60
//  10    146     F 3                              item 2 ends
//  11-19         nine more other lines
//  20    183     S digit 7, "x" at 31             more than 8 lines after F 3
//  21    218     D  ch1 -5
//  22    224     F 2                              ends item 3 (it opened nothing)
//  23    234     S channel 2, real, PC character 0x82
//  24    269     D  ch1 9, ch1 8                  the file ends inside item 4
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string velk_export = std::string(VELK_BUILD_DIR) + "/velk-export";
const std::string small_log = std::string(VELK_SOURCE_DIR) + "/tests/export/fixtures/small.log";

// A CSV reader that follows RFC 4180 to the letter: rows end in CR LF,
// quoted fields may hold commas, CR, LF and doubled quotes. Fails the test
// on anything else, so that the writer's quoting is checked too.
std::vector<std::vector<std::string>> parse_rfc4180(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t i = 0;
    bool row_open = false;
    while (i < text.size()) {
        row_open = true;
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "a quoted field runs to the end";
                    return rows;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                EXPECT_NE(text[i], '"') << "a quote in an unquoted field at byte " << i;
                field += text[i++];
            }
        }
        if (i < text.size() && text[i] == ',') {
            row.push_back(field);
            field.clear();
            ++i;
            continue;
        }
        EXPECT_TRUE(i + 1 < text.size() + 1 && text.compare(i, 2, "\r\n") == 0) << "a row not ended by CR LF at " << i;
        row.push_back(field);
        field.clear();
        rows.push_back(row);
        row.clear();
        row_open = false;
        i += 2;
    }
    EXPECT_FALSE(row_open) << "the last row has no CR LF";
    return rows;
}

const std::vector<std::string> header = {
    "item",        "position",      "channel",     "kind",        "label",         "ch1_samples",
    "ch1_peak",    "ch1_peak_time", "ch2_samples", "ch2_peak",    "ch2_peak_time", "ch3_samples",
    "ch3_peak",    "ch3_peak_time", "ch4_samples", "ch4_peak",    "ch4_peak_time", "length"};

// The rows worked out from the table above. Labels run from position 2 to
// the line's end, less one trailing blank.
const std::vector<std::vector<std::string>> expected_rows = {
    {"1", "0", "1", "real", "0001 a \"b\", c      Ch 1    42 ", "4", "-20", "1", "1", "7", "3", "0", "", "", "0", "",
     "", "4"},
    {"2", "63", "3", "event+dummy", "0002 event,dummy   Ch 3 E  17*", "0", "", "", "0", "", "", "3", "-128", "1",
     "2", "60", "2", "3"},
    {"3", "183", "", "unmarked", "0003 odd digit     Ch 7     5x", "0", "", "", "1", "-5", "0", "0", "", "", "0",
     "", "", "1"},
    {"4", "234", "2", "real", "0004 \xC3\xA9t\xC3\xA9 short     Ch 2    99 ", "0", "", "", "2", "9", "0", "0", "",
     "", "0", "", "", "2"},
};

TEST(export_items, rows_of_the_small_log_field_by_field) {
    scratch_dir dir;
    command_result r = run_command(velk_export + " items " + small_log);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto rows = parse_rfc4180(r.out);
    ASSERT_EQ(rows.size(), expected_rows.size() + 1);
    EXPECT_EQ(rows[0], header);
    for (std::size_t n = 0; n < expected_rows.size(); ++n) {
        SCOPED_TRACE("item " + std::to_string(n + 1));
        ASSERT_EQ(rows[n + 1].size(), header.size());
        for (std::size_t f = 0; f < header.size(); ++f)
            EXPECT_EQ(rows[n + 1][f], expected_rows[n][f]) << header[f];
    }
    // The label with a comma and quotes is quoted, its quotes doubled.
    EXPECT_NE(r.out.find(",\"0001 a \"\"b\"\", c      Ch 1    42 \","), std::string::npos);
}

TEST(export_items, standard_csv_readers_take_the_fields_as_written) {
    // Each reader prints one field a line, rows separated by a line holding
    // "--": Python's csv module every field as text; R's read.csv as R
    // users get it (a header of names, integers with NA for the empty peaks,
    // which print as empty lines here), so rows, columns and the label with
    // its comma and quotes must all come through.
    const struct {
        const char* reader;
        const char* program;
        const char* script_file;
        const char* script;
        const char* command;
    } readers[] = {
        {"Python's csv module", "python3", "read.py",
         "import csv, sys\n"
         "for row in csv.reader(open('items.csv', newline='', encoding='utf-8')):\n"
         "    sys.stdout.write('\\n'.join(row) + '\\n--\\n')\n",
         "python3 read.py"},
        {"R's read.csv", "Rscript", "read.R",
         "x <- read.csv('items.csv', encoding = 'UTF-8')\n"
         "stopifnot(nrow(x) == 4, ncol(x) == 18, is.integer(x$ch1_peak), is.na(x$ch1_peak[2]))\n"
         "out <- c(names(x), '--')\n"
         "for (i in seq_len(nrow(x)))\n"
         "  out <- c(out, vapply(x[i, ], function(f) if (is.na(f)) '' else as.character(f), ''), '--')\n"
         "writeLines(out, useBytes = TRUE)\n",
         "Rscript read.R"},
    };
    scratch_dir dir;
    command_result csv = run_command(velk_export + " items " + small_log);
    ASSERT_EQ(csv.status, 0);
    std::ofstream("items.csv", std::ios::binary) << csv.out;
    std::string expected;
    for (const auto& f : header) expected += f + "\n";
    expected += "--\n";
    for (const auto& row : expected_rows) {
        for (const auto& f : row) expected += f + "\n";
        expected += "--\n";
    }
    std::string missing;
    for (const auto& r : readers) {
        SCOPED_TRACE(r.reader);
        if (!have_program(r.program)) {
            missing += std::string(missing.empty() ? "" : "; ") + r.program + " is not installed: " + r.reader +
                       " is not checked";
            continue;
        }
        std::ofstream(r.script_file) << r.script;
        command_result got = run_command(r.command);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, expected);
    }
    // A reader that is missing makes the test count as skipped, with the
    // reason, once the readers that are there have been checked.
    if (!missing.empty()) GTEST_SKIP() << missing;
}

TEST(export_items, rows_do_not_depend_on_the_number_of_threads_and_a_full_disk_stops_them) {
    // Enough items that the work is split: each worker reads its own range,
    // and the items at the edges of a range must come out whole.
    scratch_dir dir;
    ASSERT_EQ(std::system((std::string(VELK_BUILD_DIR) + "/velk-sim --quiet --file sim.log --items 9000 --seed 3")
                              .c_str()),
              0);
    command_result one = run_command(velk_export + " items sim.log --threads 1");
    command_result many = run_command(velk_export + " items sim.log --threads 7");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(one.out, many.out);
    auto rows = parse_rfc4180(one.out);
    ASSERT_EQ(rows.size(), 9001u);
    EXPECT_EQ(rows[9000][0], "9000");
    // Output that cannot be written stops the workers, whatever pieces they
    // hold or wait for, with the reason.
    if (std::filesystem::exists("/dev/full")) {
        const int status = std::system((velk_export + " items sim.log --threads 3 >/dev/full 2>full.err").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(read_whole_file("full.err").find("cannot write the CSV: No space left on device"), std::string::npos);
    }
}

TEST(export_summary, totals_as_the_index_counts_them_and_the_table) {
    scratch_dir dir;
    command_result r = run_command(velk_export + " summary " + small_log);
    ASSERT_EQ(r.status, 0) << r.err;
    // Item 2 is both a dummy fish and an event, as the browser's summary
    // counts it; item 3 is neither a real fish nor a dummy.
    EXPECT_EQ(r.out,
              "File: " + small_log +
                  "\n"
                  "Total items logged: 4\n"
                  "Real fish:     2\n"
                  "Dummy fish:    1\n"
                  "Events:        1\n"
                  "\n"
                  "               items        real       dummy       event event+dummy    unmarked\n"
                  "channel 1          1           1           0           0           0           0\n"
                  "channel 2          1           1           0           0           0           0\n"
                  "channel 3          1           0           0           0           1           0\n"
                  "channel 4          0           0           0           0           0           0\n"
                  "no channel         1           0           0           0           0           1\n"
                  "all                4           2           0           0           1           1\n");
}

TEST(export_tool, usage_and_errors) {
    scratch_dir dir;
    ASSERT_EQ(std::system("printf 'x\\r\\n' >no-items.log && mkdir folder.log"), 0);
    struct {
        std::string arguments;
        int status;
        std::string message;   // part of standard error (standard output for --help)
    } cases[] = {
        {"--help", 0, "Usage: velk-export items LOG"},
        {"charts --help", 0, "--adapter"},
        {"", 2, "a command is needed"},
        {"plot x.log", 2, "unknown command 'plot'"},
        {"items", 2, "items needs the log file"},
        {"items missing.log", 1, "missing.log: No such file or directory"},
        {"summary folder.log", 1, "folder.log: Is a directory"},
        {"items " + small_log + " --kind a", 2, "--kind is not an option of items"},
        {"items " + small_log + " --threads 0", 2, "--threads wants a whole number from 1 to 1024, not '0'"},
        {"charts " + small_log + " --out o", 2, "charts needs --kind"},
        {"charts " + small_log + " --kind a", 2, "charts needs --out DIR"},
        {"charts " + small_log + " --kind x --out o", 2, "--kind is one of a, r, e, d, not 'x'"},
        {"charts " + small_log + " --kind a --out o --adapter svga", 2, "--adapter is one of vga, ega, cga, mcga, herc"},
        {"charts " + small_log + " --kind a --out o --from", 2, "--from needs a value"},
        {"charts " + small_log + " --kind a --out o --from 5", 1, "--from 5: the log has 4 items"},
        {"charts " + small_log + " --kind a --out o --bogus 1", 2, "unknown option '--bogus'"},
        {"charts no-items.log --kind a --out o", 1, "the log holds no items"},
        {"charts " + small_log + " --kind e --out o --from 3", 1, "no events from item 3 on"},
        {"charts " + small_log + " --kind a --out /proc/velk-out", 1, "/proc/velk-out: cannot make the output folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        command_result r = run_command(velk_export + " " + c.arguments);
        EXPECT_EQ(r.status, c.status);
        const std::string& where = c.status == 0 ? r.out : r.err;
        EXPECT_NE(where.find(c.message), std::string::npos) << where;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Try 'velk-export --help'"), std::string::npos);
        }
    }
    // A log without items: items writes the header row alone.
    command_result empty = run_command(velk_export + " items no-items.log");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, std::string("item,position,channel,kind,label,") +
                             "ch1_samples,ch1_peak,ch1_peak_time,ch2_samples,ch2_peak,ch2_peak_time,"
                             "ch3_samples,ch3_peak,ch3_peak_time,ch4_samples,ch4_peak,ch4_peak_time,length\r\n");
}

}  // namespace
