// The browser: its key logic as tables, and whole runs of browse_log with
// typed keys, read back from the captions shown at each key wait.
#include <gtest/gtest.h>

#include "platform/keyboard_break.h"
#include "plot/browser.h"
#include "plot_fixture.h"

namespace {

using BrowserTest = PlotTest;

// A list from kinds: R real fish, E event, D dummy, B both marks, X another
// mark at 31 (a stop for N and L). Built by the index from a log of those
// header lines in memory, as the browser gets its list.
struct built_list {
    item_entry* head = nullptr;
    explicit built_list(const std::string& kinds) {
        std::string log;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            char k = kinds[i];
            log += header(static_cast<int>(i) + 1, 1, k == 'E' || k == 'B',
                          k == 'D' || k == 'B' ? '*' : k == 'X' ? 'x' : ' ') + "\r\n";
        }
        std::FILE* file = fmemopen(log.data(), log.size(), "r");
        log_index_build built;
        EXPECT_TRUE(build_log_index(file, built));
        std::fclose(file);
        EXPECT_EQ(built.counts.items, static_cast<int>(kinds.size()));
        head = built.head;
    }
    ~built_list() { item_list_free(&head); }
    built_list(const built_list&) = delete;
    built_list& operator=(const built_list&) = delete;
    item_entry* at(int number) {
        item_entry* e = head;
        for (int n = 1; n < number; ++n) e = item_next(e);
        return e;
    }
    int number_of(const item_entry* e) const {
        int number = 1;
        for (const item_entry* f = head; f != e; f = item_next(f)) ++number;
        return number;
    }
};

TEST(BrowserKeys, PromptOffersForwardAndBackWhereTheyLead) {
    struct {
        const char* kinds;
        int current;
        const char* keys;
        const char* prompt;
    } cases[] = {
        {"R", 1, "\x1bsnl", "ESC, S(elect), N(ext), L(ast)"},
        {"RRR", 1, "\x1bsnlf", "ESC, S(elect), N(ext), L(ast), F(wd)"},
        {"RRR", 2, "\x1bsnlfb", "ESC, S(elect), N(ext), L(ast), F(wd), B(ack)"},
        {"RRR", 3, "\x1bsnlb", "ESC, S(elect), N(ext), L(ast), B(ack)"},
    };
    for (const auto& c : cases) {
        built_list list(c.kinds);
        build_prompt_keys(list.at(c.current));
        EXPECT_STREQ(render.key_list, c.keys) << c.kinds << " " << c.current;
        EXPECT_STREQ(render.prompt_text, c.prompt) << c.kinds << " " << c.current;
        EXPECT_LE(std::strlen(render.prompt_text), 44u);
    }
}

TEST(BrowserKeys, NextAndLastRealFish) {
    struct {
        const char* kinds;
        int from;
        char key;
        int to;
    } cases[] = {
        {"RRREER", 3, 'n', 6},   // events 4 and 5 skipped
        {"RRREER", 6, 'l', 3},
        {"RRREDB", 3, 'n', 3},   // nothing but events and dummies after: stay
        {"BDRRR", 3, 'l', 3},
        {"REDR", 2, 'n', 4},     // from an event, past a dummy, to a fish
        {"RXE", 1, 'n', 2},      // another mark at 31 stops N
        {"XRE", 2, 'l', 1},
        {"RE", 1, 'n', 1},
        {"R", 1, 'n', 1},        // one item: N and L draw it again
        {"R", 1, 'l', 1},
        {"ERE", 1, 'n', 2},      // the current item's own kind does not matter
        {"EEE", 1, 'n', 1},
    };
    for (const auto& c : cases) {
        built_list list(c.kinds);
        item_entry* current = list.at(c.from);
        int number = c.from;
        if (c.key == 'n') {
            next_real_fish(&current, &number);
        } else {
            previous_real_fish(&current, &number);
        }
        EXPECT_EQ(number, c.to) << c.kinds << " " << c.from << c.key;
        EXPECT_EQ(list.number_of(current), c.to) << c.kinds << " " << c.from << c.key;
    }
}

TEST(BrowserKeys, ItemNumberAnswers) {
    struct {
        const char* answer;
        bool taken;
        int number;
    } cases[] = {
        {"5", true, 5},     {"  5", true, 5},  {"5 and more", true, 5}, {"6", true, 6}, {"1", true, 1},
        {"0", false, 0},    {"7", false, 0},   {"-1", false, 0},        {"abc", false, 0},
        {"x5", false, 0},   {"99999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int number = 0;
        EXPECT_EQ(item_number_answer(c.answer, 6, &number), c.taken) << c.answer;
        if (c.taken) {
            EXPECT_EQ(number, c.number) << c.answer;
        }
    }
    built_list list("RRRRRR");
    EXPECT_EQ(item_at(list.at(1), 5), list.at(5));
    EXPECT_EQ(item_at(list.at(1), 1), list.at(1));
}

// ---- whole runs ---------------------------------------------------------------

std::string data(std::initializer_list<std::pair<int, int>> samples) {
    std::string line = "D ";
    for (auto [c, v] : samples) line += pair(c, v);
    return line;
}

// Items of the given kinds, each with a few samples and its end line;
// `cut_last` leaves the last item without its end line.
void write_items(const char* name, const std::string& kinds, bool cut_last = false) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        char k = kinds[i];
        int channel = static_cast<int>(i % 4) + 1;
        lines.push_back(header(static_cast<int>(i) + 1, channel, k == 'E', k == 'D' ? '*' : ' '));
        for (int s = 0; s < 12; ++s) lines.push_back(data({{channel - 1, (s * 7) % 40 - 20}}));
        if (!(cut_last && i + 1 == kinds.size())) lines.push_back(end_line(channel));
    }
    write_log(name, lines);
}

// The caption that each key wait on the graphics screen showed, as the item
// number it names (0 when it matches none of 1..count).
std::vector<int> captions_seen(int count) {
    std::vector<std::string> references;
    graphics_set_adapter("vga");
    plot_begin();
    const int row = plot.chart_bottom + 2 + 32;
    auto band = [row](const screen_copy& screen) {
        std::string s;
        for (int y = row - 7; y <= row; ++y)
            for (int x = 1; x <= 638; ++x) s += static_cast<char>('0' + screen.at(x, y));
        return s;
    };
    for (int n = 1; n <= count; ++n) {
        draw_chart(0);
        draw_caption(n);
        references.push_back(band(copy_screen()));
    }
    closegraph();
    std::vector<int> seen;
    for (const auto& screen : key_wait_screens) {
        int found = 0;
        for (int n = 1; n <= count; ++n)
            if (band(screen) == references[static_cast<std::size_t>(n - 1)]) found = n;
        seen.push_back(found);
    }
    return seen;
}

void expect_released(int descriptors_before) {
    EXPECT_EQ(log_index.item_list, nullptr);
    EXPECT_FALSE(graphics_is_open());
    EXPECT_EQ(open_descriptors(), descriptors_before);
}

TEST_F(BrowserTest, StepsThroughItemsWithEveryKey) {
    write_items("six.log", "RRREER");
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "six.log");
    const int descriptors = open_descriptors();
    // Summary key; item 1: F; item 2: f; item 3: N (to 6); item 6: B (5);
    // item 5: L (3); item 3: S, asked 0, 9, "x" and 4; item 4: Escape.
    type_keys(" FfNBLs0\r9\rx\r4\r\x1b");
    browse_log(screen_printer{printer_ready, print_screen});
    EXPECT_TRUE(typed_keys.empty());
    expect_released(descriptors);
    EXPECT_EQ(captions_seen(6), (std::vector<int>{1, 2, 3, 6, 5, 3, 4}));
    EXPECT_EQ(log_index.item_count, 6);
    EXPECT_STREQ(settings.logfile, "six.log");
    EXPECT_STREQ(cmdline_log_file, "");
    // The question asked again after each answer it could not take.
    std::string screen;
    for (int row = 0; row < screen_rows; ++row) {
        for (const auto& cell : console.cells[row]) screen += static_cast<char>(cell.ch);
        screen += '\n';
    }
    std::size_t asked = 0;
    for (std::size_t at = screen.find("Enter the item number (1 - 6): "); at != std::string::npos;
         at = screen.find("Enter the item number (1 - 6): ", at + 1))
        ++asked;
    EXPECT_EQ(asked, 4u);
}

TEST_F(BrowserTest, EmptyAnswerToSelectLeaves) {
    write_items("two.log", "RR");
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "two.log");
    const int descriptors = open_descriptors();
    type_keys(" s\r");
    browse_log(screen_printer{printer_ready, print_screen});
    EXPECT_TRUE(typed_keys.empty());
    expect_released(descriptors);
}

TEST_F(BrowserTest, KeysWhoseConditionFailsRedrawTheItem) {
    write_items("one.log", "R");
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "one.log");
    // F and B are not offered with one item (ignored at the prompt); N and L
    // draw it again.
    type_keys(" fbnl\x1b");
    browse_log(screen_printer{printer_ready, print_screen});
    EXPECT_EQ(captions_seen(1), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(key_wait_screens.size(), 5u);   // f and b were waits of the same prompt
}

TEST_F(BrowserTest, ALogCutShortInItsLastItemStillWaitsForAKey) {
    write_items("cut.log", "RRR", true);
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "cut.log");
    const int descriptors = open_descriptors();
    // Item 3 has no end line: its chart stays with a caption and the prompt,
    // which still moves back and leaves.
    type_keys(" ffpb\x1b");
    browse_log(screen_printer{printer_ready, print_screen});
    EXPECT_TRUE(typed_keys.empty());
    EXPECT_EQ(captions_seen(3), (std::vector<int>{1, 2, 3, 3, 2}));
    EXPECT_EQ(printer_recorder.job_ends.size(), 1u);
    expect_released(descriptors);
}

TEST_F(BrowserTest, RefusedFileReturnsAtOnce) {
    const int descriptors = open_descriptors();
    type_keys("nothing.log\r");
    browse_log(screen_printer{printer_ready, print_screen});
    EXPECT_FALSE(graphics_is_open());
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(BrowserTest, KeyboardBreakReleasesTheListAndFile) {
    write_items("b.log", "RRR");
    std::snprintf(cmdline_log_file, sizeof cmdline_log_file, "%s", "b.log");
    ctrlbrk([] {
        closegraph();
        throw keyboard_break{};
    });
    // A break typed while item 1 waits takes effect as item 2 is read.
    on_key_wait = [] {
        if (key_wait_screens.size() == 1) break_raise();
    };
    const int descriptors = open_descriptors();
    type_keys(" f");
    EXPECT_THROW(browse_log(screen_printer{printer_ready, print_screen}), keyboard_break);
    expect_released(descriptors);
    ctrlbrk(nullptr);
    break_clear();
}

}  // namespace
