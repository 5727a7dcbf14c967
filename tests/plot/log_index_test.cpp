// The log file index: item positions, counts, the summary screen, and the
// ways index_open_log refuses a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <ostream>

#include "platform/keyboard_break.h"
#include "plot_fixture.h"
#include "shell/screen_text.h"

namespace {

using IndexTest = PlotTest;

// Lines 1..count where the map gives a kind ('S' or 'F'); all others are
// data lines.
std::vector<std::string> numbered_lines(int count, const std::map<int, char>& kinds) {
    // The header of line n also carries n as its item number, which makes it easy to find in a
    // failure message.
    std::vector<std::string> lines;
    for (int n = 1; n <= count; ++n) {
        auto it = kinds.find(n);
        char kind = it == kinds.end() ? 'D' : it->second;
        lines.push_back(kind == 'S' ? header(n, 1) : kind == 'F' ? end_line(1) : "D A3A3A3");
    }
    return lines;
}

// Offset of the start of line n (1-based) with the given line end.
long long line_start(const std::vector<std::string>& lines, int n, std::size_t ending) {
    long long offset = 0;
    for (int i = 1; i < n; ++i) offset += static_cast<long long>(lines[i - 1].size() + ending);
    return offset;
}

std::vector<long long> positions(item_entry* head) {
    std::vector<long long> out;
    for (item_entry* e = head; e; e = item_next(e)) out.push_back(e->pos);
    return out;
}

// The engine alone: no screen, no key.
log_index_build build(const char* name, const index_build_options& options = {}) {
    // The list in the result belongs to the caller, who frees it with item_list_free. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    std::FILE* file = dos::fopen(name, "rt");
    EXPECT_NE(file, nullptr);
    log_index_build built;
    EXPECT_TRUE(build_log_index(file, built, options));
    dos::fclose(file);
    return built;
}

int scan(const char* name, item_entry** head, int* count) {
    std::FILE* file = dos::fopen(name, "rt");
    EXPECT_NE(file, nullptr);
    // scan_log_file shows its summary and waits for a key, which it returns; the key has to be
    // queued before the call.
    type_keys("x");
    int key = scan_log_file(file, head, count);
    dos::fclose(file);
    return key;
}

TEST_F(IndexTest, PositionsFollowTheMostRecentEndLine) {
    struct {
        const char* what;
        int lines;
        std::map<int, char> kinds;
        std::vector<int> expected_start_lines;   // 0 stands for offset 0
    } cases[] = {
        {"first line a header", 5, {{1, 'S'}}, {1}},
        {"header 4 lines after an end line", 30, {{1, 'S'}, {20, 'F'}, {24, 'S'}}, {1, 21}},
        {"header 9 lines after an end line", 30, {{1, 'S'}, {20, 'F'}, {29, 'S'}}, {1, 29}},
        {"only the first header uses the end line", 30, {{20, 'F'}, {22, 'S'}, {23, 'S'}}, {21, 23}},
        {"exactly 8 after", 30, {{20, 'F'}, {28, 'S'}}, {21}},
        {"headers in the first 8 lines", 12, {{3, 'S'}, {8, 'S'}, {9, 'S'}}, {1, 1, 9}},
        {"a used end line's offset serves again early in the file", 12, {{2, 'F'}, {3, 'S'}, {5, 'S'}}, {3, 3}},
        {"each end line serves its own header", 40, {{1, 'S'}, {10, 'F'}, {11, 'S'}, {20, 'F'}, {25, 'S'}}, {1, 11, 21}},
    };
    // Positions are byte offsets in the file, so the CR has to be counted although the file is
    // opened in text mode.
    for (const char* ending : {"\r\n", "\n"}) {
        for (const auto& c : cases) {
            auto lines = numbered_lines(c.lines, c.kinds);
            write_log("p.log", lines, ending);
            log_index_build built = build("p.log");
            std::vector<long long> expected;
            for (int n : c.expected_start_lines) expected.push_back(line_start(lines, n, std::strlen(ending)));
            // ending[1] is the LF of "\r\n" but the NUL of "\n", which tells the two apart.
            EXPECT_EQ(positions(built.head), expected) << c.what << (ending[1] ? " (CR LF)" : " (LF)");
            EXPECT_EQ(built.counts.items, static_cast<int>(expected.size())) << c.what;
            item_list_free(&built.head);
        }
    }
}

TEST_F(IndexTest, ListLinksBothWaysAndKeepsTheHeaderText) {
    std::string longer = header(3, 2) + "and a long tail of text";
    // A NUL byte ends the text there, as for any C string reader, whether
    // or not the line is cut, and the marks behind it are not read.
    std::string with_nul = header(4, 1, true, '*');
    with_nul[5] = '\0';
    write_log("l.log", {header(1, 1), "D A3", end_line(1), header(2, 4, true), longer, with_nul + "tail"});
    item_entry* head = nullptr;
    int count = 0;
    scan("l.log", &head, &count);
    ASSERT_EQ(count, 4);
    item_entry* second = item_next(head);
    item_entry* third = item_next(second);
    item_entry* fourth = item_next(third);
    EXPECT_EQ(item_prev(head), nullptr);
    EXPECT_EQ(item_prev(second), head);
    EXPECT_EQ(item_prev(third), second);
    EXPECT_EQ(item_prev(fourth), third);
    EXPECT_EQ(item_next(fourth), nullptr);
    EXPECT_EQ(std::string(head->text), header(1, 1) + "\n");   // no CR, with its LF
    // Cut to 33 characters, its LF kept, and its marks still readable.
    EXPECT_EQ(std::string(third->text), longer.substr(0, 33) + "\n");
    EXPECT_EQ(std::strlen(third->text), 34u);
    EXPECT_EQ(std::string(fourth->text), with_nul.substr(0, 5) + "\n");
    EXPECT_EQ(screen_row(19), "Events:        1");   // the second header's mark only
    item_list_free(&head);
    EXPECT_EQ(head, nullptr);
}

TEST_F(IndexTest, ListStepsBothWaysAcrossItsChunks) {
    // Two chunks' worth of entries and a few more, in a third.
    const int headers = 2 * static_cast<int>(item_chunk_capacity) + 3;
    std::vector<std::string> lines(static_cast<std::size_t>(headers), header(1, 1));
    write_log("chunks.log", lines);
    log_index_build built = build("chunks.log");
    ASSERT_EQ(built.counts.items, headers);
    const long long line_bytes = static_cast<long long>(lines[0].size() + 2);
    const item_entry* e = built.head;
    const item_entry* last = nullptr;
    for (int n = 0; n < headers; ++n, e = item_next(e)) {
        ASSERT_NE(e, nullptr) << n;
        // Each header line 9 or more lines into the file starts its own item.
        ASSERT_EQ(static_cast<long long>(e->pos), n < 8 ? 0 : n * line_bytes) << n;
        last = e;
    }
    EXPECT_EQ(e, nullptr);
    int back = headers - 1;
    for (e = last; item_prev(e); e = item_prev(e), --back) ASSERT_EQ(item_next(item_prev(e)), e) << back;
    EXPECT_EQ(back, 0);
    EXPECT_EQ(e, built.head);
    item_list_free(&built.head);
}

TEST_F(IndexTest, SummaryCountsEachMarkIndependently) {
    write_log("c.log", {
                           header(1, 1),                 // real fish
                           header(2, 2, true, '*'),      // event and dummy
                           header(3, 3, true),           // event only
                           header(4, 4, false, '*'),     // dummy only
                           header(5, 1, false, 'x'),     // counted in the total only
                           "S short header",             // marks past its end: none
                           end_line(1),
                       });
    item_entry* head = nullptr;
    int count = 0;
    EXPECT_EQ(scan("c.log", &head, &count), 'x');
    // Real fish, dummies and events add up to 1 + 2 + 2 = 5, not 6: the second header counts
    // twice, the 'x' and the short one in no group.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(screen_row(12), "Scanning file, please wait...   6");
    EXPECT_EQ(screen_row(15), "Total items logged: 6");
    EXPECT_EQ(screen_row(17), "Real fish:     1");
    EXPECT_EQ(screen_row(18), "Dummy fish:    2");
    EXPECT_EQ(screen_row(19), "Events:        2");
    EXPECT_EQ(screen_row(22), "Press any key to continue");
    item_list_free(&head);

    // The engine gives the same counts without a screen, and tells its
    // progress with the entries made, the last time as finished.
    console_reset();
    // Filled through the context pointer, because the callback captures nothing. It has to outlive
    // the build call.
    struct told_record {
        std::vector<int> entries;
        bool finished = false;
        const item_entry* head = nullptr;
    } told;
    index_build_options options;
    options.progress_context = &told;
    options.progress = [](void* context, const index_progress& progress) {
        auto& t = *static_cast<told_record*>(context);
        EXPECT_FALSE(t.finished) << "told after it finished";
        t.entries.push_back(progress.entries);
        t.finished = progress.finished;
        t.head = progress.head;
    };
    log_index_build built = build("c.log", options);
    EXPECT_EQ(built.counts.items, 6);
    EXPECT_EQ(built.counts.real_fish, 1);
    EXPECT_EQ(built.counts.dummy_fish, 2);
    EXPECT_EQ(built.counts.events, 2);
    // For a file this small there are just two calls, one before the first entry and one at the
    // end.
    EXPECT_EQ(told.entries, (std::vector<int>{0, 6}));
    EXPECT_TRUE(told.finished);
    EXPECT_EQ(told.head, built.head);
    EXPECT_EQ(screen_all().find_first_not_of(" \n"), std::string::npos) << "the engine wrote to the screen";
    item_list_free(&built.head);
}

TEST_F(IndexTest, RunningCountStaysInPlace) {
    struct {
        int headers;
        // The count follows one blank and is padded to three places; 1000 runs one place further
        // to the right and is not cut.
        const char* row;
    } cases[] = {{12, "Scanning file, please wait...  12"}, {1000, "Scanning file, please wait... 1000"}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        for (int i = 1; i <= c.headers; ++i) lines.push_back(header(i, 1));
        write_log("n.log", lines);
        // Both cases write to the same screen row, so what the first one left must go before the
        // second is read.
        console_reset();
        item_entry* head = nullptr;
        int count = 0;
        scan("n.log", &head, &count);
        EXPECT_EQ(screen_row(12), c.row);
        item_list_free(&head);
    }
}

// What a list holds, to compare two of them: each entry's position and
// text, after checking that its links run both ways.
struct list_seen {
    std::vector<std::pair<long long, std::string>> entries;
    log_index_counts counts;
    bool operator==(const list_seen& other) const {
        return entries == other.entries && counts.items == other.counts.items &&
               counts.real_fish == other.counts.real_fish && counts.dummy_fish == other.counts.dummy_fish &&
               counts.events == other.counts.events;
    }
};
std::ostream& operator<<(std::ostream& out, const list_seen& seen) {
    out << seen.counts.items << " items (" << seen.counts.real_fish << " real, " << seen.counts.dummy_fish
        << " dummy, " << seen.counts.events << " events):";
    for (const auto& [pos, text] : seen.entries) out << " [" << pos << " " << testing::PrintToString(text) << "]";
    return out;
}
list_seen seen_of(const log_index_build& built) {
    list_seen seen{{}, built.counts};
    const item_entry* before = nullptr;
    for (const item_entry* e = built.head; e; before = e, e = item_next(e)) {
        EXPECT_EQ(item_prev(e), before);
        seen.entries.push_back({e->pos, e->text});
    }
    return seen;
}

// A whole build of these bytes, as the plain scan makes it.
list_seen whole_build_of(const std::string& bytes) {
    write_log("whole.log", {bytes}, "");
    log_index_build built = build("whole.log");
    list_seen seen = seen_of(built);
    item_list_free(&built.head);
    return seen;
}

// A log that grows: every line kind near the position rule's edges, CR LF
// and LF line ends, a header longer than an entry's text, and a last header
// line still being written.
std::string growing_log_bytes() {
    std::map<int, char> kinds{{1, 'S'}, {3, 'F'}, {4, 'S'}, {5, 'S'}, {15, 'F'}, {25, 'S'}, {26, 'F'}, {29, 'F'}};
    std::vector<std::string> lines = numbered_lines(29, kinds);
    lines[26] = header(27, 2, true, '*') + "with a tail past the entry's text";   // line 27
    lines[27] = "D A3A3";                                                        // line 28, LF alone
    std::string bytes;
    for (std::size_t i = 0; i < lines.size(); ++i) bytes += lines[i] + (i == 27 ? "\n" : "\r\n");
    return bytes + header(30, 3).substr(0, 28);
}

TEST_F(IndexTest, GrowingLogAppendedInPiecesEqualsAWholeBuild) {
    const std::string bytes = growing_log_bytes();
    // Each call's list is a whole build of the bytes so far; the cuts fall
    // inside header, end and data lines, between a CR and its LF, and at
    // line ends. A byte a call, then every place for one cut in two pieces.
    std::vector<std::vector<std::size_t>> piece_ends;
    std::vector<std::size_t> bytewise;
    for (std::size_t k = 1; k <= bytes.size(); ++k) bytewise.push_back(k);
    piece_ends.push_back(bytewise);
    for (std::size_t k = 0; k <= bytes.size(); ++k) piece_ends.push_back({k, bytes.size()});
    std::vector<list_seen> whole(bytes.size() + 1);
    for (std::size_t k = 0; k <= bytes.size(); ++k) whole[k] = whole_build_of(bytes.substr(0, k));
    ASSERT_EQ(whole.back().counts.items, 6);

    for (const auto& ends : piece_ends) {
        write_log("grow.log", {}, "");
        std::FILE* appender = std::fopen("grow.log", "ab");
        std::FILE* file = dos::fopen("grow.log", "rt");
        ASSERT_TRUE(appender && file);
        log_index_growth growth;
        std::size_t written = 0;
        for (std::size_t end : ends) {
            std::fwrite(bytes.data() + written, 1, end - written, appender);
            std::fflush(appender);
            written = end;
            ASSERT_EQ(append_log_index(file, growth), index_append_result::appended);
            ASSERT_EQ(seen_of(growth.build), whole[end]) << "after " << end << " bytes, pieces ending at "
                                                          << testing::PrintToString(ends);
        }
        std::fclose(appender);
        dos::fclose(file);
        item_list_free(&growth.build.head);
    }
}

TEST_F(IndexTest, GrowingLogCutShortIsToldAndNothingChanges) {
    const std::string bytes = growing_log_bytes();
    write_log("cut.log", {bytes}, "");
    std::FILE* file = dos::fopen("cut.log", "rt");
    log_index_growth growth;
    ASSERT_EQ(append_log_index(file, growth), index_append_result::appended);
    const list_seen before = seen_of(growth.build);
    // Nothing new: nothing read, nothing changed.
    EXPECT_EQ(append_log_index(file, growth), index_append_result::appended);
    EXPECT_EQ(seen_of(growth.build), before);
    // A new, shorter log in its place.
    ASSERT_EQ(::truncate("cut.log", 40), 0);
    EXPECT_EQ(append_log_index(file, growth), index_append_result::cut_short);
    EXPECT_EQ(seen_of(growth.build), before);
    // Begun anew, the record reads the new log from its start.
    item_list_free(&growth.build.head);
    growth = log_index_growth{};
    ASSERT_EQ(append_log_index(file, growth), index_append_result::appended);
    EXPECT_EQ(seen_of(growth.build), whole_build_of(bytes.substr(0, 40)));
    dos::fclose(file);
    item_list_free(&growth.build.head);
}

TEST_F(IndexTest, CommandLineNameIsTakenOnceWithoutAQuestion) {
    write_log("run.log", {header(1, 1), end_line(1)});
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "RUN.LOG");   // case-blind
    // One key for the summary and nothing for a name: a question for the file would find no answer
    // in the queue.
    type_keys(" ");
    item_entry* head = nullptr;
    std::FILE* file = nullptr;
    ASSERT_EQ(index_open_log(&head, &file), 1);
    EXPECT_STREQ(settings.logfile, "RUN.LOG");
    // Taking the name empties it, which is why the second call below asks.
    EXPECT_STREQ(cmdline_log_file, "");
    EXPECT_EQ(log_index.item_count, 1);
    EXPECT_NE(head, nullptr);
    EXPECT_EQ(screen_all().find("Enter name of log file"), std::string::npos);
    item_list_free(&head);
    dos::fclose(file);

    // The next operation asks.
    console_reset();
    // The name with its Enter, then a blank to leave the summary. The empty queue afterwards shows
    // that both were used.
    type_keys("run.log\r ");
    ASSERT_EQ(index_open_log(&head, &file), 1);
    EXPECT_TRUE(typed_keys.empty());
    EXPECT_STREQ(settings.logfile, "run.log");
    item_list_free(&head);
    dos::fclose(file);
}

TEST_F(IndexTest, RefusedFiles) {
    write_log("plain.log", {"D A3", end_line(1), "", "some other line"});
    // A refusal returns 0 with both pointers null. The pause after a message is measured by the
    // total that dos keeps, set back to 0 for each case. plain.log has lines but no header, and
    // that is what "empty" means here.
    struct {
        const char* typed;
        const char* message;
        unsigned long long slept_ms;
    } cases[] = {
        {"\r", nullptr, 0},                                   // empty answer: at once, silently
        {"missing.log\r", "Enter name of log file: missing.log\n\nThat file does not exist", 2000},
        {"plain.log\r ", "That file is empty", 2000},         // summary shown and left with a key first
    };
    for (const auto& c : cases) {
        console_reset();
        dos::slept_ms_total = 0;
        // A name from before, so that the check for an empty name shows it was replaced and not
        // merely blank from the start.
        std::snprintf(settings.logfile, sizeof settings.logfile, "%s", "velk.log");
        type_keys(c.typed);
        // Both pointers start out as junk that is not null and is never followed; a null
        // afterwards can only have been written by index_open_log.
        item_entry* head = reinterpret_cast<item_entry*>(&head);
        std::FILE* file = reinterpret_cast<std::FILE*>(&head);
        EXPECT_EQ(index_open_log(&head, &file), 0) << c.typed;
        EXPECT_EQ(head, nullptr);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(dos::slept_ms_total, c.slept_ms) << c.typed;
        EXPECT_TRUE(typed_keys.empty()) << c.typed;
        if (c.message) {
            EXPECT_NE(screen_all().find(c.message), std::string::npos) << screen_all();
        } else {
            EXPECT_STREQ(settings.logfile, "");   // the answer replaces the name, even empty
        }
    }
    // The screen still shows the last case, plain.log, whose summary came before the refusal.
    EXPECT_NE(screen_all().find("Total items logged: 0"), std::string::npos);
}

TEST_F(IndexTest, NameAnswerIsLimitedTo79Characters) {
    // The 21 characters over the limit are dropped, and the Enter after them still ends the
    // answer. No file has the name that is left, so the call returns 0.
    type_keys(std::string(100, 'a') + "\r");
    item_entry* head = nullptr;
    std::FILE* file = nullptr;
    EXPECT_EQ(index_open_log(&head, &file), 0);
    EXPECT_EQ(std::strlen(settings.logfile), 79u);
}

TEST_F(IndexTest, OutOfMemoryEndsTheProgram) {
    write_log("m.log", {header(1, 1), header(2, 1)});
    std::FILE* file = dos::fopen("m.log", "rt");
    ASSERT_NE(file, nullptr);
    item_entry* head = nullptr;
    int count = 0;
    // Stands in for the allocator, so the very first entry fails.
    auto no_memory = [](std::size_t) -> void* { return nullptr; };
    // The scan runs in a child process, which is the one that exits; head and file in this process
    // stay as they were, and the file still has to be closed here. The text is matched against the
    // child's stderr.
    EXPECT_EXIT(scan_log_file(file, &head, &count, no_memory), ::testing::ExitedWithCode(1),
                "\nOut of memory while scanning\nProgram aborted\n");
    dos::fclose(file);
}

}  // namespace

namespace {

// Raises a break at the second console output: the count's first update,
// after the first entry was made.
struct raise_once {
    // Static, with static counters, since the console host takes a plain function without a
    // context. The comma keeps both actions under the if, and the test for exactly 2 lets the
    // break fire once however many outputs follow.
    static void output() {
        if (++outputs == 2) raised = true, break_raise();
    }
    static inline int outputs = 0;
    static inline bool raised = false;
};

TEST_F(IndexTest, KeyboardBreakDuringTheScanReleasesWhatItMade) {
    std::vector<std::string> lines;
    // Every third line is a header, 66666 in all, so the scan is far from done when the break
    // comes.
    for (int i = 1; i <= 200000; ++i) lines.push_back(i % 3 ? "D A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3" : header(i, 1));
    write_log("big.log", lines);
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "big.log");
    // Turns the break into an exception, so that index_open_log is left by unwinding and has to
    // clean up on that path.
    ctrlbrk([] { throw keyboard_break{}; });
    // Changes one callback in a copy of the current host; the others stay in place.
    console_host host = console_get_host();
    host.output_progress = raise_once::output;
    console_set_host(host);
    const int before = open_descriptors();
    item_entry* head = nullptr;
    std::FILE* file = nullptr;
    EXPECT_THROW(index_open_log(&head, &file), keyboard_break);
    EXPECT_TRUE(raise_once::raised);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(file, nullptr);
    // An equal count means that the log opened inside the call was closed on the way out; with
    // file null, the caller could not close it.
    EXPECT_EQ(open_descriptors(), before);
    // The handler and the pending break are global, and left in place they could throw in a later
    // test.
    ctrlbrk(nullptr);
    break_clear();
}

}  // namespace
