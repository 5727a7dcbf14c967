// The trace renderer: segments and the moment rule through a recording of
// the trace pen, page fullness, item ends, labels, batch mode and the page
// prompt.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/keyboard_break.h"
#include "plot_fixture.h"

namespace {

// Every trace pen call as "M x y" or "L x y"; the world layer still draws.
std::vector<std::string> pen;
std::string point(const char* op, float x, float y) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %g %g", op, x, y);
    return text;
}
void record_moveto(float x, float y) {
    pen.push_back(point("M", x, y));
    world_moveto(x, y);
}
void record_lineto(float x, float y) {
    pen.push_back(point("L", x, y));
    world_lineto(x, y);
}
std::vector<std::string> only_lines() {
    std::vector<std::string> out;
    for (const auto& p : pen)
        if (p[0] == 'L') out.push_back(p);
    return out;
}

class RenderTest : public PlotTest {
protected:
    void SetUp() override {
        PlotTest::SetUp();
        pen.clear();
        render.moveto = record_moveto;
        render.lineto = record_lineto;
        std::snprintf(render.key_list, sizeof render.key_list, "%s", "\x1bsnl");
        std::snprintf(render.prompt_text, sizeof render.prompt_text, "%s", "ESC, S(elect), N(ext), L(ast)");
        log_index.item_count = 1;
        plot_begin();
    }
    // Renders the lines as an item from the file's start.
    int render_lines(const std::vector<std::string>& lines, int batch = 1, int item = 1) {
        write_log("r.log", lines);
        std::FILE* file = dos::fopen("r.log", "rt");
        int key = render_item(file, item, batch);
        dos::fclose(file);
        return key;
    }
    // Whether the caption row shows anything.
    static bool caption_drawn() {
        const int row = plot.chart_bottom + 2 + 4 * 8;
        for (int y = row - 7; y <= row; ++y)
            for (int x = 1; x < 639; ++x)
                if (getpixel(x, y) != 0) return true;
        return false;
    }
};

std::string data(std::initializer_list<std::pair<int, int>> samples) {
    std::string line = "D ";
    for (auto [c, v] : samples) line += pair(c, v);
    return line;
}

TEST_F(RenderTest, SegmentsAndTheMomentRule) {
    // Right after program start (last_channel 99) at rate 1: one sample of
    // each channel in order.
    render_lines({header(1, 1), data({{0, 5}, {1, -6}, {2, 7}, {3, -8}}), end_line(1)});
    EXPECT_EQ(pen, (std::vector<std::string>{"M 0 384", "L 1 389", "M 1 128", "L 2 122", "M 1 -128", "L 2 -121",
                                             "M 1 -384", "L 2 -392"}));
    EXPECT_EQ(plot.plot_x, 1);
    EXPECT_EQ(plot.last_channel, 3);

    // The next item: each channel goes on from its last level at x 0; its
    // first sample (channel 3 again) opens a moment, as it is not above the
    // last channel decoded before.
    pen.clear();
    render_lines({header(2, 4), data({{3, 1}, {2, 0}}), data({{0, 2}}), end_line(4)});
    EXPECT_EQ(pen, (std::vector<std::string>{"M 0 -392", "L 1 -383", "M 1 -121", "L 2 -128", "M 2 389", "L 3 386"}));
    EXPECT_EQ(plot.plot_x, 3);
}

TEST_F(RenderTest, MomentRuleCases) {
    struct {
        const char* what;
        int rate;
        int last_channel;
        std::vector<std::string> lines;
        std::vector<std::string> expected;   // the lines drawn
    } cases[] = {
        {"only channel 2: every sample a moment", 2, 2, {data({{2, 0}, {2, 1}, {2, 2}})},
         {"L 2 -128", "L 4 -127", "L 6 -126"}},
        {"channels 2 then 0 in one line", 1, 99, {data({{2, 3}, {0, 4}})}, {"L 1 -125", "L 2 388"}},
        {"first sample above the last channel: same moment", 1, 1, {data({{2, 3}, {3, 1}, {0, 0}})},
         {"L 1 -125", "L 1 -383", "L 1 384"}},
        {"a moment split across data lines", 1, 99, {data({{0, 1}, {1, 1}}), data({{2, 1}, {3, 1}}), data({{0, 2}})},
         {"L 1 385", "L 2 129", "L 2 -127", "L 2 -383", "L 2 386"}},
    };
    for (const auto& c : cases) {
        plot_begin();
        pen.clear();
        settings.samplerate = c.rate;
        plot.last_channel = static_cast<std::int16_t>(c.last_channel);
        std::vector<std::string> lines = {header(1, 1)};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        lines.push_back(end_line(1));
        render_lines(lines);
        EXPECT_EQ(only_lines(), c.expected) << c.what;
    }
}

TEST_F(RenderTest, PageIsFullAtX400) {
    struct {
        int rate, moments;
        float x;
    } cases[] = {{1, 400, 400}, {2, 200, 400}, {3, 134, 402}, {4, 100, 400}, {0, 400, 400}};
    for (const auto& c : cases) {
        settings.samplerate = c.rate;
        std::vector<std::string> lines = {header(1, 3)};
        for (int i = 0; i < 50; ++i) lines.push_back(data({{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}}));
        lines.push_back(end_line(3));
        pen.clear();
        EXPECT_EQ(render_lines(lines), 0);   // batch: back at the first full page
        EXPECT_EQ(only_lines().size(), static_cast<std::size_t>(c.moments)) << "rate " << c.rate;
        EXPECT_EQ(plot.plot_x, c.x) << "rate " << c.rate;
        EXPECT_TRUE(caption_drawn());
    }
}

TEST_F(RenderTest, ItemEndsWhenNoChannelIsLeftOpen) {
    // Channels 1 and 2 open; 1 ends, more data (and another item's lines),
    // then 2 ends: everything up to there is drawn, nothing after.
    int key = render_lines({header(1, 1), header(2, 2), data({{0, 1}, {1, 1}}), end_line(1), data({{1, 2}}),
                            "some other line", header(3, 3), data({{2, 3}}), end_line(3), data({{1, 4}}), end_line(2),
                            data({{0, 9}}), end_line(4)});
    EXPECT_EQ(key, 0);
    EXPECT_EQ(only_lines().size(), 5u);
    EXPECT_TRUE(caption_drawn());
    EXPECT_FALSE(any_channel_active());
}

TEST_F(RenderTest, ChannelDigitsOutsideOneToFourOpenAndCloseNothing) {
    // The header for "channel 7" opens nothing, so the first valid end line
    // (even of a channel never opened) ends the item; "F 0" and "F 9" are
    // passed over.
    render_lines({"S 0001 08:00:01 +035 Ch 7    31  ", data({{0, 1}}), "F 0", "F 9", data({{0, 2}}), end_line(2),
                  data({{0, 3}})});
    EXPECT_EQ(only_lines().size(), 2u);
    for (const auto& slots : plot.label_countdown)
        for (auto countdown : slots) EXPECT_EQ(countdown, 0);
}

TEST_F(RenderTest, FileEndingInsideTheItemReturnsZeroWithoutCaption) {
    EXPECT_EQ(render_lines({header(1, 1), data({{0, 1}, {0, 2}})}, 0), 0);   // interactive, no key read
    EXPECT_EQ(only_lines().size(), 2u);
    EXPECT_FALSE(caption_drawn());
}

TEST_F(RenderTest, LabelWaitsForItsChannelsSamples) {
    for (int rate = 1; rate <= 4; ++rate) {
        const int due = 180 / rate;
        for (int samples : {due - 1, due}) {
            settings.samplerate = rate;
            plot_begin();
            std::vector<std::string> lines = {header(1, 1)};
            // Samples of channel 2 do not count for channel 1's label.
            for (int i = 0; i < samples; ++i) lines.push_back(data({{0, 0}, {2, 0}}));
            lines.push_back(end_line(1));
            render_lines(lines);
            EXPECT_EQ(plot.label_countdown[0][0], samples == due ? 0 : 1) << rate;
            EXPECT_EQ(plot.label_stack[0], samples == due ? 1 : 0) << "rate " << rate << ", " << samples;
        }
    }
}

TEST_F(RenderTest, TooManyHeaderLinesEndTheProgram) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 5; ++i) lines.push_back(header(i, 2));
    EXPECT_EXIT(render_lines(lines), ::testing::ExitedWithCode(1), "^Too many header lines\n$");
    lines.pop_back();
    lines.push_back(end_line(2));
    render_lines(lines);   // four are fine
}

TEST_F(RenderTest, LabelIsCutToItsSlot) {
    std::string line = header(1, 1) + std::string(40, 'x');
    render_lines({line, end_line(1)});
    EXPECT_EQ(std::string(plot.channel_labels[0][0]), line.substr(2, 34));
}

// ---- draw_label -------------------------------------------------------------

// The pixels of a rectangle, as text rows.
std::string area(int x0, int y0, int x1, int y1) {
    std::string s;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) s += "0123456789abcdef"[getpixel(x, y) & 15];
        s += '\n';
    }
    return s;
}

TEST_F(RenderTest, LabelPlacement) {
    struct {
        const char* what;
        float x;
        int channel;
        int row;          // label_stack before
        const char* text;
        const char* drawn;
        int expected_left;   // -1: where x maps
    } cases[] = {
        {"at x on channel 0's lower edge", 100, 0, 0, "S 12 ", "S 12", -1},
        {"second row", 100, 0, 1, "AB", "AB", -1},
        {"fourth row", 200, 2, 3, "AB", "AB", -1},
        {"kept inside the right edge", 395, 3, 0, "a label near the end", "a label near the end", 609 - 160},
        {"one of two trailing blanks goes", 50, 1, 0, "AB  ", "AB ", -1},
    };
    for (const auto& c : cases) {
        draw_chart(0);
        plot.plot_x = c.x;
        plot.label_stack[c.channel] = static_cast<std::int16_t>(c.row);
        plot.channel_last_y[c.channel] = channel_base[c.channel] + 10;
        char text[35];
        std::snprintf(text, sizeof text, "%s", c.text);
        draw_label(text, c.channel);
        EXPECT_STREQ(text, c.drawn) << c.what;
        EXPECT_EQ(plot.label_stack[c.channel], (c.row + 1) % 4) << c.what;
        EXPECT_EQ(world_view.cur_x, c.x) << c.what;
        EXPECT_EQ(world_view.cur_y, channel_base[c.channel] + 10) << c.what;

        std::int16_t sx, sy;
        world_to_screen(c.x, channel_base[c.channel] - 127, sx, sy);
        const int w = textwidth(c.drawn), h = 8;
        const int left = c.expected_left >= 0 ? c.expected_left : sx;
        const int bottom = sy - c.row * (h + 2);
        // The box holds the text alone (the grid under it cleared), with
        // its lower left corner on (left, bottom).
        std::string seen = area(left, bottom - h - 2, left + w, bottom);
        setfillstyle(EMPTY_FILL, 0);
        bar(0, 0, 639, 479);
        setcolor(15);
        outtextxy(left, bottom, c.drawn);
        EXPECT_EQ(seen, area(left, bottom - h - 2, left + w, bottom)) << c.what;
    }
}

TEST_F(RenderTest, FifthLabelOfAPageReturnsToTheFirstRow) {
    draw_chart(0);
    plot.plot_x = 100;
    for (int i = 0; i < 5; ++i) {
        char text[35] = "L";
        draw_label(text, 1);
    }
    EXPECT_EQ(plot.label_stack[1], 1);
    draw_chart(0);
    EXPECT_EQ(plot.label_stack[1], 0);
}

TEST_F(RenderTest, FreeLabelSlots) {
    EXPECT_EQ(free_label_slot(2), 0);
    plot.label_countdown[2][0] = 3;
    plot.label_countdown[2][2] = 1;
    EXPECT_EQ(free_label_slot(2), 1);
    plot.label_countdown[2][1] = 1;
    plot.label_countdown[2][3] = 1;
    EXPECT_EQ(free_label_slot(2), -1);
    EXPECT_EQ(free_label_slot(1), 0);
}

// ---- page prompt --------------------------------------------------------------

std::string long_item_data() {
    std::string line = "D ";
    for (int i = 0; i < 38; ++i) line += pair(0, i % 20);
    return line;
}

TEST_F(RenderTest, PromptKeysAtTheEndAndAtAFullPage) {
    // 12 lines of 38 moments: a full page at 400, then the end on page 2.
    std::vector<std::string> lines = {header(1, 1)};
    for (int i = 0; i < 12; ++i) lines.push_back(long_item_data());
    lines.push_back(end_line(1));
    // At the full page: "x" and "f" are not offered, "M" in upper case is.
    // At the end: "m" is not offered any more; "N" is, as "n".
    type_keys("xfM" "mN");
    EXPECT_EQ(render_lines(lines, 0), 'n');
    EXPECT_EQ(key_wait_screens.size(), 5u);
    EXPECT_EQ(only_lines().size(), 12u * 38u);
    // Page 2 started afresh at x 0, from the level where the trace stood.
    EXPECT_EQ(plot.plot_x, 12 * 38 - 400);
    EXPECT_EQ(getcolor(), 15);

    // Escape at a full page leaves the item there.
    pen.clear();
    type_keys("\x1b");
    EXPECT_EQ(render_lines(lines, 0), 27);
    EXPECT_EQ(only_lines().size(), 400u);
}

TEST_F(RenderTest, ExtendedKeyCodesAreReadAsKeysOfTheirOwn) {
    std::vector<std::string> lines = {header(1, 1)};
    for (int i = 0; i < 12; ++i) lines.push_back(long_item_data());
    lines.push_back(end_line(1));
    // Right is 0, 77: the 0 is passed over, 77 ("M") goes on to page 2.
    // Then F1 (0, 59: ";") is ignored, and Escape leaves.
    type_extended_key(77);
    type_extended_key(59);
    type_keys("\x1b");
    EXPECT_EQ(render_lines(lines, 0), 27);
    EXPECT_EQ(only_lines().size(), 12u * 38u);
}

// Pixels of one text row under the chart, without the frame.
std::string row_band(int bottom) { return area(1, bottom - 7, 638, bottom); }

TEST_F(RenderTest, PromptTextAndPrinting) {
    const int prompt = plot.chart_bottom + 2 + 16, message = plot.chart_bottom + 2 + 24;
    // First P: printer absent, "Printer not ready" one row under the prompt.
    // Second P: ready; the prompt area is cleared, the caption redrawn, the
    // screen printed, and the prompt written again. Then Escape.
    printer_recorder.status = bios_printer_absent_status;
    on_key_wait = [] {
        if (key_wait_screens.size() == 2) printer_recorder.status = bios_printer_ready_status;
    };
    type_keys("pP\x1b");
    EXPECT_EQ(render_lines({header(1, 1), data({{0, 1}}), end_line(1)}, 0, 1), 27);
    ASSERT_EQ(key_wait_screens.size(), 3u);
    EXPECT_EQ(printer_recorder.job_ends.size(), 1u);
    EXPECT_GT(printer_recorder.bytes.size(), 1000u);

    // What each wait showed, against each text drawn alone.
    auto band = [](const screen_copy& screen, int bottom) {
        std::string s;
        for (int y = bottom - 7; y <= bottom; ++y)
            for (int x = 1; x <= 638; ++x) s += "0123456789abcdef"[screen.at(x, y) & 15];
        return s;
    };
    auto alone = [](const char* text, int bottom, int colour) {
        setfillstyle(EMPTY_FILL, 0);
        bar(0, 0, 639, 479);
        setcolor(colour);
        settextjustify(LEFT_TEXT, BOTTOM_TEXT);
        outtextxy(plot.chart_left, bottom, text);
        std::string s;
        for (int y = bottom - 7; y <= bottom; ++y)
            for (int x = 1; x <= 638; ++x) s += "0123456789abcdef"[getpixel(x, y) & 15];
        return s;
    };
    const std::string prompt_text = alone("P(rint), ESC, S(elect), N(ext), L(ast)", prompt, 12);
    const std::string not_ready = alone("Printer not ready", message, 12);
    const std::string empty = alone("", message, 12);
    EXPECT_EQ(band(key_wait_screens[0], prompt), prompt_text);
    EXPECT_EQ(band(key_wait_screens[0], message), empty);
    EXPECT_EQ(band(key_wait_screens[1], message), not_ready);
    EXPECT_EQ(band(key_wait_screens[2], prompt), prompt_text);
    EXPECT_EQ(band(key_wait_screens[2], message), empty);   // cleared before printing
    setgraphmode(getgraphmode());
    draw_chart(0);
    draw_caption(1);
    const int caption = plot.chart_bottom + 2 + 32;
    EXPECT_EQ(band(key_wait_screens[2], caption), band(copy_screen(), caption));
}

// A printout that failed is named on the message row: at once when the
// job's end tells, or as soon as the failure is reported while the prompt
// waits (the end of a printer command is learnt later). Keys are read on.
constexpr const char* failed_printout = "LPT1 |cat >/dev/null; exit 3: exited with status 3";

TEST_F(RenderTest, FailedPrintoutIsShownOnTheMessageRow) {
    const int message = plot.chart_bottom + 2 + 24;
    for (bool later : {false, true}) {
        SCOPED_TRACE(later);
        key_wait_screens.clear();
        bios_printer_use_recorder();
        printer_recorder.job_failure = later ? nullptr : failed_printout;
        on_key_wait = nullptr;
        if (later)
            on_key_wait = [] {
                if (key_wait_screens.size() == 2) printer_report_job_failure(failed_printout);
            };
        type_keys("p\x1b");
        EXPECT_EQ(render_lines({header(1, 1), data({{0, 1}}), end_line(1)}, 0, 1), 27);
        ASSERT_EQ(key_wait_screens.size(), 2u);
        EXPECT_EQ(printer_recorder.job_ends.size(), 1u);
        const std::string shown = row_band(message);
        std::string at_second_wait;
        for (int y = message - 7; y <= message; ++y) {
            for (int x = 1; x <= 638; ++x) at_second_wait += "0123456789abcdef"[key_wait_screens[1].at(x, y) & 15];
            at_second_wait += '\n';
        }
        EXPECT_FALSE(printer_job_failure_waiting());

        setfillstyle(EMPTY_FILL, 0);
        bar(0, 0, 639, 479);
        setcolor(12);
        settextjustify(LEFT_TEXT, BOTTOM_TEXT);
        const std::string empty = row_band(message);
        outtextxy(plot.chart_left, message, failed_printout);
        EXPECT_EQ(shown, row_band(message));
        EXPECT_EQ(at_second_wait, later ? empty : row_band(message));
        setgraphmode(getgraphmode());
    }
}

// A printer that is not ready says why, beside "Printer not ready" on its
// row; the Part's text stays where it was.
TEST_F(RenderTest, PrinterNotReadySaysWhyBesideIt) {
    const int message = plot.chart_bottom + 2 + 24;
    printer_recorder.status = bios_printer_absent_status;
    printer_recorder.not_ready_reason = "LPT1 tcp:127.0.0.1:9: Connection refused";
    type_keys("p\x1b");
    EXPECT_EQ(render_lines({header(1, 1), data({{0, 1}}), end_line(1)}, 0, 1), 27);
    ASSERT_EQ(key_wait_screens.size(), 2u);
    std::string shown;
    for (int y = message - 7; y <= message; ++y) {
        for (int x = 1; x <= 638; ++x) shown += "0123456789abcdef"[key_wait_screens[1].at(x, y) & 15];
        shown += '\n';
    }
    setfillstyle(EMPTY_FILL, 0);
    bar(0, 0, 639, 479);
    setcolor(12);
    settextjustify(LEFT_TEXT, BOTTOM_TEXT);
    outtextxy(plot.chart_left, message, "Printer not ready  LPT1 tcp:127.0.0.1:9: Connection refused");
    EXPECT_EQ(shown, row_band(message));
    setgraphmode(getgraphmode());
}

TEST_F(RenderTest, MoreIsOfferedAfterPrintingAFullPage) {
    std::vector<std::string> lines = {header(1, 1)};
    for (int i = 0; i < 12; ++i) lines.push_back(long_item_data());
    lines.push_back(end_line(1));
    type_keys("pm\x1b");
    EXPECT_EQ(render_lines(lines, 0), 27);
    EXPECT_EQ(printer_recorder.job_ends.size(), 1u);
    EXPECT_EQ(only_lines().size(), 12u * 38u);   // "m" still took it to page 2
}

TEST_F(RenderTest, BatchDrawsOnlyTheFirstPageWithoutAKey) {
    std::vector<std::string> lines = {header(1, 1)};
    for (int i = 0; i < 12; ++i) lines.push_back(long_item_data());
    lines.push_back(end_line(1));
    log_index.item_count = 9;
    EXPECT_EQ(render_lines(lines, 1, 7), 0);
    EXPECT_EQ(only_lines().size(), 400u);
    EXPECT_TRUE(key_wait_screens.empty());
    const int caption = plot.chart_bottom + 2 + 32;
    std::string seen = row_band(caption);
    setfillstyle(EMPTY_FILL, 0);
    bar(0, 0, 639, 479);
    draw_caption(7);
    EXPECT_EQ(seen, row_band(caption));
    EXPECT_NE(seen.find('c'), std::string::npos);
}

TEST_F(RenderTest, SampleRateZeroDrawsAsRateOne) {
    settings.samplerate = 0;
    render_lines({header(1, 1), data({{0, 1}, {0, 2}}), end_line(1)});
    EXPECT_EQ(only_lines(), (std::vector<std::string>{"L 1 385", "L 2 386"}));
    EXPECT_EQ(plot.label_countdown[0][0], 178);   // 180 samples to wait, as at rate 1
}

}  // namespace

namespace {

// The engine alone: how each page of an item ends, page after page, with
// the caption's texts as arguments (no settings, no index, no key).
TEST_F(RenderTest, TheEngineSaysHowEachPageEnded) {
    std::vector<std::string> long_item = {header(1, 3)};
    for (int i = 0; i < 110; ++i) long_item.push_back(data({{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}}));
    long_item.push_back(end_line(3));
    std::vector<std::string> five_labels;
    for (int i = 1; i <= 5; ++i) five_labels.push_back(header(i, 2));
    struct {
        const char* what;
        std::vector<std::string> lines;
        std::vector<render_end> ends;
        bool caption_at_last;
        float x_at_last;   // at the rate of the arguments, 1
    } cases[] = {
        {"an item", {header(1, 1), data({{0, 5}}), end_line(1)}, {render_end::item_end}, true, 1},
        // 880 samples of channel 3: its first goes on at the x where the
        // item before left channel 1 (no new moment), so 401 fill page one,
        // 400 page two, and 79 are left for the third.
        {"an item of 880 samples: two full pages, then its end", long_item,
         {render_end::page_full, render_end::page_full, render_end::item_end}, true, 79},
        {"the file ends inside the item", {header(1, 1), data({{0, 5}})}, {render_end::file_end}, false, 1},
        {"a fifth label on one channel", five_labels, {render_end::too_many_labels}, false, 0},
    };
    settings.samplerate = 4;   // the engine takes its own rate, not the settings'
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_log("e.log", c.lines);
        std::FILE* file = dos::fopen("e.log", "rt");
        item_drawing drawing;
        std::vector<render_end> ends = {draw_item(drawing, file, item_page{"e.log", 3, 7, 1})};
        while (ends.back() == render_end::page_full && ends.size() < 10) ends.push_back(draw_next_page(drawing));
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(caption_drawn(), c.caption_at_last);
        EXPECT_EQ(plot.plot_x, c.x_at_last);
        dos::fclose(file);
    }
}

}  // namespace
