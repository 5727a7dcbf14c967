// The chart: geometry, frame, grid styles and colours, axis labels, title
// and caption, pixel by pixel on the framebuffer.
#include <gtest/gtest.h>

#include <set>

#include "plot_fixture.h"

namespace {

using ChartTest = PlotTest;

// The graphics library's line style patterns, first pixel in the MSB.
constexpr unsigned dotted_pattern = 0xCCCC, centre_pattern = 0xFC78, dashed_pattern = 0xF8F8;

int row_of(float y) {
    std::int16_t c, r;
    world_to_screen(0, y, c, r);
    return r;
}
int column_of(float x) {
    std::int16_t c, r;
    world_to_screen(x, 0, c, r);
    return c;
}

// The pixels of a rectangle, as text rows.
std::string area(int x0, int y0, int x1, int y1) {
    std::string s;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) s += "0123456789abcdef"[getpixel(x, y) & 15];
        s += '\n';
    }
    return s;
}

// The same rectangle with only `text` drawn, as outtextxy draws it.
std::string text_alone(int x0, int y0, int x1, int y1, const char* text, int x, int y, int colour, int size,
                       int horizontal, int vertical) {
    cleardevice();
    setcolor(colour);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, size);
    settextjustify(horizontal, vertical);
    outtextxy(x, y, text);
    return area(x0, y0, x1, y1);
}

TEST_F(ChartTest, GeometryOnVga) {
    plot_begin();
    EXPECT_EQ(plot.screen_left, 0);
    EXPECT_EQ(plot.screen_top, 0);
    EXPECT_EQ(plot.screen_right, 639);
    EXPECT_EQ(plot.screen_bottom, 479);
    EXPECT_EQ(plot.chart_left, 29);
    EXPECT_EQ(plot.chart_right, 609);
    EXPECT_EQ(plot.chart_top, 59);
    EXPECT_EQ(plot.chart_bottom, 419);
    EXPECT_EQ(plot.max_colour, 15);
    EXPECT_TRUE(plot.colour_display);
}

TEST_F(ChartTest, PlotBeginPutsTracesOnTheirBaseLinesAndEmptiesLabels) {
    plot.channel_last_y[2] = 7;
    plot.label_countdown[3][1] = 5;
    plot.last_channel = 2;
    plot_begin();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plot.channel_last_y[c], channel_base[c]);
    EXPECT_EQ(plot.label_countdown[3][1], 0);
    EXPECT_EQ(plot.last_channel, 2);   // the moment rule's state runs on
}

TEST_F(ChartTest, HorizontalGridStylesAndColours) {
    plot_begin();
    draw_chart(0);
    // Between the verticals at x 0 and 50, each of the 33 rows shows its
    // style's pattern from the line's first pixel at chart_left.
    const int x0 = plot.chart_left + 1, x1 = column_of(50) - 1;
    for (int k = 0; k <= 32; ++k) {
        const int y = -512 + 32 * k;
        unsigned pattern = k % 8 == 0 ? 0xFFFF : (k + 4) % 8 == 0 ? centre_pattern : dotted_pattern;
        int colour = k % 8 == 0 ? 14 : 9;
        std::string expected;
        for (int x = x0; x <= x1; ++x)
            expected += (pattern & (0x8000u >> ((x - plot.chart_left) & 15))) ? "0123456789abcdef"[colour] : '0';
        EXPECT_EQ(area(x0, row_of(static_cast<float>(y)), x1, row_of(static_cast<float>(y))), expected + "\n")
            << "k " << k << ", y " << y;
    }
    // Nothing else between two grid rows, inside the chart.
    EXPECT_EQ(area(x0, row_of(-512 + 16), x1, row_of(-512 + 16)), std::string(x1 - x0 + 1, '0') + "\n");
}

TEST_F(ChartTest, DashedVerticalsWithCentredLabels) {
    plot_begin();
    draw_chart(0);
    std::set<int> grid_rows;
    for (int k = 0; k <= 32; ++k) grid_rows.insert(row_of(static_cast<float>(-512 + 32 * k)));
    const int h = textheight("P");
    const char* labels[] = {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0"};
    std::vector<std::string> seen, expected;
    for (int i = 0; i < 9; ++i) {
        const int x = column_of(static_cast<float>(50 * i));
        // Drawn from the bottom row up, so the pattern starts at chart_bottom.
        for (int row = plot.chart_top; row <= plot.chart_bottom; ++row) {
            if (grid_rows.count(row)) continue;
            bool lit = dashed_pattern & (0x8000u >> ((plot.chart_bottom - row) & 15));
            ASSERT_EQ(getpixel(x, row), lit ? 14u : 0u) << "x " << 50 * i << " row " << row;
        }
        seen.push_back(area(x - 16, plot.chart_bottom + 1, x + 16, plot.chart_bottom + h + 3));
    }
    for (int i = 0; i < 9; ++i) {
        const int x = column_of(static_cast<float>(50 * i));
        expected.push_back(text_alone(x - 16, plot.chart_bottom + 1, x + 16, plot.chart_bottom + h + 3, labels[i], x,
                                      plot.chart_bottom + h + 2, 14, 1, CENTER_TEXT, BOTTOM_TEXT));
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(ChartTest, FrameTitleAndTheStateItLeaves) {
    plot_begin();
    plot.label_stack[1] = 3;
    draw_chart(-99);
    EXPECT_EQ(area(0, 0, 639, 0), std::string(640, 'f') + "\n");
    EXPECT_EQ(area(0, 479, 639, 479), std::string(640, 'f') + "\n");
    for (int y : {1, 200, 478}) {
        EXPECT_EQ(getpixel(0, y), 15u);
        EXPECT_EQ(getpixel(639, y), 15u);
    }
    EXPECT_EQ(plot.plot_x, 0);
    EXPECT_EQ(plot.plot_y, -99);
    EXPECT_EQ(plot.label_stack[1], 0);
    EXPECT_EQ(world_view.cur_x, 0);
    EXPECT_EQ(world_view.cur_y, -99);
    EXPECT_EQ(getcolor(), 15);
    EXPECT_EQ(textheight("P"), 8);   // size 1 again

    const std::string title = area(1, 1, 638, plot.chart_top - 2);
    EXPECT_EQ(title, text_alone(1, 1, 638, plot.chart_top - 2, "Halverin Tulsk fish counter", 319, 29, 9, 2,
                                CENTER_TEXT, CENTER_TEXT));
}

TEST_F(ChartTest, CaptionFormatAndPlace) {
    plot_begin();
    log_index.item_count = 12;
    std::snprintf(settings.logfile, sizeof settings.logfile, "%s", "FISH.LOG");
    const int row = plot.chart_bottom + 2 + 4 * 8;
    struct {
        const char* name;
        int item;
        const char* caption;
    } cases[] = {
        {"FISH.LOG", 3, "File: FISH.LOG  (3 of 12)"},
        // A name too long for 79 characters is cut; the numbers stay.
        {"a-very-long-directory-name/and-another-long-one/and-a-third/the-log-file-itself.log", 12,
         "File: a-very-long-directory-name/and-another-long-one/and-a-third/t  (12 of 12)"},
    };
    for (const auto& c : cases) {
        std::snprintf(settings.logfile, sizeof settings.logfile, "%s", c.name);
        draw_chart(0);
        draw_caption(c.item);
        std::string seen = area(1, row - 8, 638, row + 1);
        EXPECT_EQ(seen, text_alone(1, row - 8, 638, row + 1, c.caption, plot.chart_left, row, 12, 1, LEFT_TEXT,
                                   BOTTOM_TEXT))
            << c.caption;
    }
    EXPECT_EQ(std::strlen(cases[1].caption), 79u);
}

TEST_F(ChartTest, TwoColourModesDrawEverythingInTheOneColour) {
    for (const char* video : {"cga", "mcga", "herc"}) {
        graphics_set_adapter(video);
        graphics_reset();
        plot_begin();
        EXPECT_EQ(plot.max_colour, 1) << video;
        EXPECT_FALSE(plot.colour_display) << video;
        draw_chart(0);
        // The band edges (14 on a colour display, which masks to 0 here)
        // and a base line (9) are lit.
        const int y = row_of(256), base = row_of(128);
        const int x0 = plot.chart_left + 1, x1 = column_of(50) - 1;
        EXPECT_EQ(area(x0, y, x1, y), std::string(x1 - x0 + 1, '1') + "\n") << video;
        EXPECT_EQ(getpixel(plot.chart_left + 1, base), 1u) << video;
        EXPECT_EQ(getpixel(column_of(100), plot.chart_bottom), 1u) << video;   // a vertical's first pixel
        draw_caption(1);
        setcolor(plot.max_colour);
        EXPECT_EQ(getcolor(), 1) << video;
        closegraph();
    }
}

}  // namespace
