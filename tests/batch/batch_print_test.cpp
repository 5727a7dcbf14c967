// Menu item 4 as the user runs it: the LaserJet check, the kind letters, the
// start question, which items print and in which order, the pages and their
// ejects, Escape, a printer error, a keyboard break, and the progress line.
#include <dirent.h>

#include "batch_fixture.h"
#include "platform/keyboard_break.h"

namespace {

int open_descriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++count;
    closedir(d);
    return count;
}

// Everything the run owned is given back.
void expect_released(int descriptors_before) {
    EXPECT_EQ(log_index.item_list, nullptr);
    EXPECT_FALSE(graphics_is_open());
    EXPECT_STREQ(graphics_status_text(), "");
    EXPECT_EQ(open_descriptors(), descriptors_before);
    if (!tile_printer.bytes.empty()) {
        EXPECT_EQ(tile_printer.job_ends.back(), tile_printer.bytes.size());
    }
}

// The items of a kinds string (see write_items_log) that a choice takes,
// by their numbers from `start`: worked out here from the letters, not from
// the header texts.
std::vector<int> items_of(const std::string& kinds, char choice, int start = 1) {
    std::vector<int> numbers;
    for (int i = start; i <= static_cast<int>(kinds.size()); ++i) {
        const char k = kinds[static_cast<std::size_t>(i - 1)];
        const bool event = k == 'e' || k == 'x', dummy = k == 'd' || k == 'x';
        if (choice == 'a' || (choice == 'r' && !event && !dummy) || (choice == 'e' && event) ||
            (choice == 'd' && dummy))
            numbers.push_back(i);
    }
    return numbers;
}

// The log item number that each tile's progress line named.
std::vector<int> items_printed() {
    std::vector<int> numbers;
    for (const auto& p : tile_printer.progress) {
        int n = 0, of = 0, item = 0, count = 0;
        if (std::sscanf(p.c_str(), "Printing item %d of %d (log item %d of %d)", &n, &of, &item, &count) == 4)
            numbers.push_back(item);
        else
            numbers.push_back(-1);
    }
    return numbers;
}

// Draws the items again, in order, the way a fresh plotting operation does,
// and compares each chart with the screen that was printed for it.
void expect_charts_of(const char* log, const std::vector<int>& numbers) {
    ASSERT_EQ(tile_printer.screens.size(), numbers.size());
    plot_reset();
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", log);
    type_keys(" ");
    std::FILE* file = nullptr;
    ASSERT_TRUE(index_open_log(&log_index.item_list, &file));
    plot_begin();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        item_entry* e = log_index.item_list;
        for (int n = 1; n < numbers[i]; ++n) e = item_next(e);
        fseeko(file, e->pos, SEEK_SET);
        render_item(file, numbers[i], 1);
        EXPECT_TRUE(copy_screen().pixels == tile_printer.screens[i].pixels) << "tile " << i + 1 << ", item "
                                                                           << numbers[i];
    }
    item_list_free(&log_index.item_list);
    closegraph();
    dos::fclose(file);
}

TEST_F(BatchTest, RefusesEveryPrinterButALaserJet) {
    for (int printer : {0, 2}) {
        SCOPED_TRACE(printer);
        settings.printer = printer;
        dos::slept_ms_total = 0;
        type_keys("a");
        batch_print();
        EXPECT_EQ(screen_row(2), "Sorry, this only works on a Laserjet printer");
        EXPECT_EQ(dos::slept_ms_total, 2000u);
        EXPECT_EQ(typed_keys.size(), 1u) << "no key is read";
        typed_keys.clear();
        EXPECT_EQ(tile_printer.status_reads, 0);
    }
}

TEST_F(BatchTest, KindLettersInEitherCaseEchoedInLowerCase) {
    struct {
        const char* keys;
        const char* echo;
    } cases[] = {{"a", "a"}, {"A", "a"}, {"r", "r"}, {"R", "r"}, {"e", "e"}, {"E", "e"},
                 {"d", "d"}, {"D", "d"}, {"x7\x1b\rQ d", "d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        console_reset();
        type_keys(c.keys);
        type_keys("\r");   // no log file name: the run ends at once
        batch_print();
        EXPECT_TRUE(typed_keys.empty());
        EXPECT_EQ(screen_row(2), "Select the items required, by pressing the appropriate letter:");
        EXPECT_EQ(screen_row(4), std::string("A(ll data), R(eal fish), E(vents), D(ummy fish): ") + c.echo);
        EXPECT_EQ(screen_row(6), "Press ESC during printing, to abort");
    }
    EXPECT_TRUE(tile_printer.bytes.empty());
}

// Each choice on a log that ends with a real fish: the items it takes, in
// order, each chart as a fresh drawing of that item shows it, with the
// progress line counting them; the page ejected at the end.
TEST_F(BatchTest, EachKindPrintsItsItemsInOrder) {
    const std::string kinds = "rredxrrdeerdr";
    write_items_log("kinds.log", kinds);
    for (char choice : {'a', 'r', 'e', 'd'}) {
        SCOPED_TRACE(choice);
        tile_printer = tile_printer_state{};
        plot_reset();   // the replay starts from the program-start plot state too
        const int descriptors = open_descriptors();
        run_batch(std::string(1, choice), "kinds.log", {"1"});
        EXPECT_TRUE(typed_keys.empty());
        expect_released(descriptors);
        const std::vector<int> want = items_of(kinds, choice);
        EXPECT_EQ(items_printed(), want);
        ASSERT_FALSE(tile_printer.progress.empty());
        char first[96];
        std::snprintf(first, sizeof first, "Printing item 1 of %zu (log item %d of 13) - ESC aborts", want.size(),
                      want.front());
        EXPECT_EQ(tile_printer.progress.front(), first);
        EXPECT_EQ(tiles_per_page(printed_text()), std::vector<int>{static_cast<int>(want.size())});
        EXPECT_EQ(eject_ends(printed_text()), std::vector<std::size_t>{tile_printer.bytes.size()});
        EXPECT_EQ(tile_printer.job_ends, std::vector<std::size_t>{tile_printer.bytes.size()});
        expect_charts_of("kinds.log", want);
    }
}

TEST_F(BatchTest, FortyItemsOnVgaMakeThreePages) {
    write_items_log("forty.log", std::string(40, 'r'));
    run_batch("a", "forty.log", {"1"});
    const std::string out = printed_text();
    EXPECT_EQ(tiles_per_page(out), (std::vector<int>{18, 18, 4}));
    // The three pages are one job, ended after the last eject, which is the
    // 40th item's (it has no next item).
    EXPECT_EQ(tile_printer.job_ends, std::vector<std::size_t>{out.size()});
    EXPECT_EQ(eject_ends(out).back(), out.size());
    std::vector<tile_place> places = tile_places(out);
    ASSERT_EQ(places.size(), 40u);
    EXPECT_EQ(places[17], (tile_place{1610, 2700}));
    EXPECT_EQ(places[18], (tile_place{0, 0}));
    EXPECT_EQ(places[39], (tile_place{0, 540}));
    // Tile 18 of a page is followed by its eject.
    const std::size_t eject = eject_ends(out).front();
    EXPECT_EQ(out.substr(eject - 9, 9), "\x1b*rB\x1b&l0H");
}

TEST_F(BatchTest, StartAnswers) {
    write_items_log("forty.log", std::string(40, 'r'));
    struct {
        std::vector<std::string> answers;
        int asked;
        int first_item;   // 0: nothing printed
    } cases[] = {
        {{"12"}, 1, 12},
        {{"0", "41", "abc", "12abc"}, 4, 12},
        {{" 40"}, 1, 40},
        {{"-3", "+1"}, 2, 1},
        {{std::string(35, ' ') + "79"}, 1, 7},   // at most 36 characters are taken: the 9 is refused
        {{""}, 1, 0},
        {{"abc", ""}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.front());
        tile_printer = tile_printer_state{};
        console_reset();
        const int descriptors = open_descriptors();
        run_batch("a", "forty.log", c.answers);
        EXPECT_TRUE(typed_keys.empty());
        expect_released(descriptors);
        EXPECT_EQ(count_of(screen_all(), "Start at which item number (1 - 40)?:"), c.asked) << screen_all();
        if (c.first_item == 0) {
            EXPECT_EQ(tile_printer.status_reads, 0);
            EXPECT_TRUE(tile_printer.bytes.empty());
            continue;
        }
        std::vector<int> want;
        for (int i = c.first_item; i <= 40; ++i) want.push_back(i);
        EXPECT_EQ(items_printed(), want);
    }
}

TEST_F(BatchTest, StartBeyondEveryItemOfTheKindPrintsNothing) {
    write_items_log("late.log", "eeerrrdd");
    run_batch("e", "late.log", {"4"});
    EXPECT_EQ(tile_printer.status_reads, 0);
    EXPECT_TRUE(tile_printer.bytes.empty());
    EXPECT_TRUE(tile_printer.job_ends.empty());
    EXPECT_FALSE(graphics_is_open());
}

// Escape after a tile ends the run there, and the partly filled page comes
// out; another key is dropped and printing goes on.
TEST_F(BatchTest, EscapeAfterATileEndsTheRunAndEjectsThePage) {
    write_items_log("ten.log", std::string(10, 'r'));
    tile_printer.status = [](int n) {
        if (n == 2) console_push_key('x');
        if (n == 4) console_push_key(27);
        return bios_printer_ready_status;
    };
    const int descriptors = open_descriptors();
    run_batch("a", "ten.log", {"1"});
    expect_released(descriptors);
    EXPECT_EQ(items_printed(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(tiles_per_page(printed_text()), std::vector<int>{4});
    EXPECT_EQ(eject_ends(printed_text()), std::vector<std::size_t>{tile_printer.bytes.size()});
    EXPECT_FALSE(kbhit());
}

// A printer that is not ready at a tile: nothing of that tile, the message
// on the text screen, a key, the end of the run. The tiles already sent come
// out when the printer is ready again by then; otherwise nothing more is
// sent.
TEST_F(BatchTest, PrinterErrorEndsTheRun) {
    write_items_log("ten.log", std::string(10, 'r'));
    for (bool ready_again : {true, false}) {
        SCOPED_TRACE(ready_again);
        tile_printer = tile_printer_state{};
        console_reset();
        tile_printer.status = [ready_again](int n) {
            if (n <= 3) return bios_printer_ready_status;
            if (n == 4) return bios_printer_ready_status | bios_printer_paper_out;
            return ready_again ? bios_printer_ready_status : bios_printer_absent_status;
        };
        tile_printer.not_ready_reason = "LPT1 /dev/usb/lp0: out of paper";
        const int descriptors = open_descriptors();
        type_keys("a");
        type_keys("ten.log\r 1\r");
        type_keys("k");   // the key after the message
        batch_print();
        EXPECT_TRUE(typed_keys.empty());
        expect_released(descriptors);
        EXPECT_NE(screen_all().find("Error accessing printer - press any key"), std::string::npos) << screen_all();
        EXPECT_EQ(screen_row(25), "LPT1 /dev/usb/lp0: out of paper");   // why, on the free bottom row
        EXPECT_EQ(tile_printer.status_reads, 5);
        EXPECT_EQ(count_of(printed_text(), "\x1b*rB"), 3);
        EXPECT_EQ(eject_ends(printed_text()).size(), ready_again ? 1u : 0u);
        EXPECT_EQ(tile_printer.job_ends, std::vector<std::size_t>{tile_printer.bytes.size()});
    }
}

// A printout that failed ends the run as a printer that is not ready does,
// with the destination and the reason on row 25: learnt at the end of its
// job (the last page here) or later while the run goes on (a printer
// command's end). The lost page is not ejected. A failure reported before
// the run is not the run's.
TEST_F(BatchTest, FailedPrintoutEndsTheRunWithItsReason) {
    static constexpr const char* failure = "LPT1 tcp:10.0.0.5:9100: Connection reset by peer";
    write_items_log("ten.log", std::string(10, 'r'));
    struct {
        const char* name;
        bool at_job_end, before_run;
        int tiles;
    } cases[] = {
        {"at the end of the page's job", true, false, 10},
        {"later, during the run", false, false, 5},
        {"before the run", false, true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tile_printer = tile_printer_state{};
        console_reset();
        if (c.at_job_end) tile_printer.job_failure = [](int) { return failure; };
        if (!c.at_job_end && !c.before_run)
            tile_printer.status = [](int n) {
                if (n == 5) printer_report_job_failure(failure);
                return bios_printer_ready_status;
            };
        if (c.before_run) printer_report_job_failure(failure);
        const int descriptors = open_descriptors();
        type_keys("a");
        type_keys("ten.log\r 1\r");
        if (!c.before_run) type_keys("k");   // the key after the message
        batch_print();
        EXPECT_TRUE(typed_keys.empty());
        expect_released(descriptors);
        EXPECT_EQ(count_of(printed_text(), "\x1b*rB"), c.tiles);
        const bool shown = !c.before_run;
        EXPECT_EQ(screen_all().find("Error accessing printer - press any key") != std::string::npos, shown)
            << screen_all();
        EXPECT_EQ(screen_row(25), shown ? failure : "");
        EXPECT_EQ(eject_ends(printed_text()).size(), c.tiles == 10 ? 1u : 0u);
        EXPECT_FALSE(printer_job_failure_waiting());
    }
}

// A keyboard break while printing: the run unwinds at the next key test,
// giving back what it owns, and what was sent reaches the printer as it is.
TEST_F(BatchTest, KeyboardBreakReleasesEverything) {
    write_items_log("ten.log", std::string(10, 'r'));
    tile_printer.status = [](int n) {
        if (n == 2) break_raise();
        return bios_printer_ready_status;
    };
    ctrlbrk([] {
        closegraph();
        throw keyboard_break{};
    });
    const int descriptors = open_descriptors();
    type_keys("a");
    type_keys("ten.log\r ");
    EXPECT_THROW(
        {
            type_keys("1\r");
            batch_print();
        },
        keyboard_break);
    ctrlbrk(nullptr);
    break_clear();
    expect_released(descriptors);
    EXPECT_EQ(count_of(printed_text(), "\x1b*rB"), 2);
    EXPECT_TRUE(eject_ends(printed_text()).empty());
}

}  // namespace

namespace {

// The engine alone, called with arguments: no question, no screen text, no
// key read. The hooks see each item it draws; a stop after the second tile
// ends the run, and finishing it ejects the page with those two tiles.
TEST_F(BatchTest, TheTileRunEngineTakesItsInputsAsArguments) {
    write_items_log("kinds.log", "rredxrr");
    std::FILE* file = dos::fopen("kinds.log", "rt");
    ASSERT_NE(file, nullptr);
    log_index_build built;
    ASSERT_TRUE(build_log_index(file, built));
    plot_begin();
    struct seen_record {
        std::vector<std::string> items;
        int stop_after = 0;
    } seen;
    tile_run_items items;
    items.file = file;
    items.from = item_next(built.head);   // item 2 on
    items.from_number = 2;
    items.item_count = built.counts.items;
    items.kind = 'r';
    items.log_name = "kinds.log";
    tile_run_hooks hooks;
    hooks.context = &seen;
    hooks.item_starts = [](void* context, int printing, int to_print, int number) {
        static_cast<seen_record*>(context)->items.push_back(std::to_string(printing) + "/" + std::to_string(to_print) +
                                                            " #" + std::to_string(number));
    };
    for (int stop_after : {0, 2}) {
        SCOPED_TRACE(stop_after);
        seen = seen_record{{}, stop_after};
        tile_printer = tile_printer_state{};
        hooks.stop_requested = stop_after == 0 ? nullptr : +[](void* context) {
            auto& s = *static_cast<seen_record*>(context);
            return static_cast<int>(s.items.size()) == s.stop_after;
        };
        tile_run run;
        print_tile_run(run, items, hooks);
        finish_tile_run(run);
        const std::vector<std::string> all = {"1/3 #2", "2/3 #6", "3/3 #7"};
        EXPECT_EQ(seen.items, stop_after == 0 ? all : std::vector<std::string>(all.begin(), all.begin() + 2));
        EXPECT_EQ(run.end, stop_after == 0 ? tile_run_end::finished : tile_run_end::stopped);
        EXPECT_EQ(run.tiles_printed, stop_after == 0 ? 3 : 2);
        EXPECT_EQ(tiles_per_page(printed_text()), std::vector<int>{run.tiles_printed});
        EXPECT_EQ(eject_ends(printed_text()), std::vector<std::size_t>{tile_printer.bytes.size()});
    }
    EXPECT_TRUE(typed_keys.empty());
    EXPECT_EQ(screen_all().find_first_not_of(" \n"), std::string::npos) << "the engine wrote to the text screen";
    closegraph();
    item_list_free(&built.head);
    dos::fclose(file);
}

}  // namespace
