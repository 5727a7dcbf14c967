// The graphics stand-in: modes, lines and styles, bars, text, getimage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics_fixture.h"
#include "platform/font8x8.h"

namespace {

TEST(GraphicsModes, AdapterByVelkVideo) {
    struct {
        const char* video;
        int driver, mode, max_x, max_y, max_colour;
    } cases[] = {
        {"vga", VGA, VGAHI, 639, 479, 15},   {"ega", EGA, EGAHI, 639, 349, 15},
        {"cga", CGA, CGAHI, 639, 199, 1},    {"mcga", MCGA, MCGAHI, 639, 479, 1},
        {"herc", HERCMONO, HERCMONOHI, 719, 347, 1}, {"HERC", HERCMONO, HERCMONOHI, 719, 347, 1},
        {"", VGA, VGAHI, 639, 479, 15},      {"svga", VGA, VGAHI, 639, 479, 15},
    };
    for (const auto& c : cases) {
        graphics_reset();
        graphics_set_adapter(c.video);
        int driver = DETECT, mode = 0;
        initgraph(&driver, &mode, "");
        EXPECT_EQ(graphresult(), grOk) << c.video;
        EXPECT_EQ(driver, c.driver) << c.video;
        EXPECT_EQ(mode, c.mode) << c.video;
        EXPECT_EQ(getgraphmode(), c.mode) << c.video;
        EXPECT_EQ(getmaxcolor(), c.max_colour) << c.video;
        viewporttype view{};
        getviewsettings(&view);
        EXPECT_EQ(view.left, 0);
        EXPECT_EQ(view.top, 0);
        EXPECT_EQ(view.right, c.max_x) << c.video;
        EXPECT_EQ(view.bottom, c.max_y) << c.video;
        EXPECT_EQ(getcolor(), c.max_colour);
    }
}

TEST(GraphicsModes, RegistrationKnowsOnlyTheBuiltInDrivers) {
    graphics_reset();
    EXPECT_GE(registerfarbgidriver(herc_driver_far), 0);
    EXPECT_GE(registerfarbgidriver(cga_driver_far), 0);
    EXPECT_GE(registerfarbgidriver(egavga_driver_far), 0);
    static const char other[] = "EGAVGA";   // same bytes, not a driver of the program
    EXPECT_LT(registerfarbgidriver(other), 0);
}

TEST(GraphicsModes, ExplicitDriverAndBadRequests) {
    graphics_reset();
    int driver = CGA, mode = CGAHI;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(getmaxy(), 199);
    graphics_reset();
    driver = 42, mode = 0;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(driver, grInvalidDriver);
    EXPECT_FALSE(graphics_is_open());
    EXPECT_EQ(getgraphmode(), grNoInitGraph);
}

TEST(GraphicsModes, SwitchingToTextAndBack) {
    int changes = 0;
    static int* counter;
    counter = &changes;
    graphics_display_hooks hooks;
    hooks.screen_changed = [] { ++*counter; };
    graphics_set_display_hooks(hooks);
    graphics_reset();
    closegraph();   // not open: nothing at all
    EXPECT_EQ(changes, 0);
    open_graphics("vga");
    EXPECT_EQ(changes, 1);
    setcolor(9);
    setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    moveto(100, 100);
    putpixel(5, 5, 3);
    restorecrtmode();
    EXPECT_TRUE(graphics_is_open());
    EXPECT_FALSE(graphics_is_shown());
    setgraphmode(getgraphmode());
    EXPECT_TRUE(graphics_is_shown());
    EXPECT_EQ(changes, 3);
    // Entering the mode again: cleared, colour, styles, justification and pen reset.
    EXPECT_EQ(getpixel(5, 5), 0u);
    EXPECT_EQ(getcolor(), 15);
    EXPECT_EQ(getx(), 0);
    EXPECT_EQ(gety(), 0);
    EXPECT_EQ(textheight("P"), 8);
    lineto(7, 0);
    EXPECT_EQ(row_text(0, 0, 8), "ffffffff0");   // solid again
    moveto(20, 20);
    outtext("I");   // left/top justification: the glyph's top row at the pen
    EXPECT_EQ(getx(), 28);
    closegraph();
    EXPECT_FALSE(graphics_is_open());
    EXPECT_EQ(changes, 4);
    closegraph();
    EXPECT_EQ(changes, 4);
    graphics_set_display_hooks(graphics_display_hooks{});
}

TEST(GraphicsLines, StylesFollowTheSixteenBitPatterns) {
    struct {
        int style;
        const char* first_20;
    } cases[] = {
        {SOLID_LINE, "11111111111111111111"},
        {DOTTED_LINE, "11001100110011001100"},
        {CENTER_LINE, "11111100011110001111"},
        {DASHED_LINE, "11111000111110001111"},
    };
    for (const auto& c : cases) {
        open_graphics("cga");
        setlinestyle(c.style, 0, NORM_WIDTH);
        moveto(10, 5);
        lineto(29, 5);
        EXPECT_EQ(row_text(5, 10, 29), c.first_20) << c.style;
        EXPECT_EQ(getx(), 29);
        // Vertical lines and lines drawn backwards start the pattern at their first pixel too.
        moveto(3, 40);
        lineto(3, 21);
        std::string up = column_text(3, 21, 40);
        EXPECT_EQ(std::string(up.rbegin(), up.rend()), c.first_20) << c.style;
        EXPECT_EQ(row_text(4, 0, 639).find('1'), std::string::npos);
    }
}

TEST(GraphicsLines, DiagonalsClippingAndThickness) {
    open_graphics("vga");
    setcolor(12);
    moveto(0, 0);
    lineto(4, 2);   // Bresenham: two pixels per row step
    EXPECT_EQ(row_text(0, 0, 4), "cc000");
    EXPECT_EQ(row_text(1, 0, 4), "00cc0");
    EXPECT_EQ(row_text(2, 0, 4), "0000c");
    // Far outside the screen: only the visible part lands, nothing wraps.
    line(-30000, 100, 30000, 100);
    EXPECT_EQ(row_text(100, 0, 639), std::string(640, 'c'));
    line(-30000, -5, 30000, -5);
    line(100000, 100000, -100000, 100000);
    EXPECT_EQ(getx(), 4);   // line() leaves the pen
    setlinestyle(SOLID_LINE, 0, THICK_WIDTH);
    line(10, 50, 20, 50);
    EXPECT_EQ(column_text(15, 48, 52), "0ccc0");
    setlinestyle(USERBIT_LINE, 0xA000, NORM_WIDTH);
    line(0, 60, 3, 60);
    EXPECT_EQ(row_text(60, 0, 3), "c0c0");
}

TEST(GraphicsLines, RectangleAndBars) {
    open_graphics("vga");
    setcolor(14);
    rectangle(2, 2, 6, 5);
    EXPECT_EQ(row_text(2, 0, 8), "00eeeee00");
    EXPECT_EQ(row_text(3, 0, 8), "00e000e00");
    EXPECT_EQ(row_text(5, 0, 8), "00eeeee00");
    setfillstyle(SOLID_FILL, 9);
    bar(3, 3, 5, 4);
    EXPECT_EQ(row_text(3, 0, 8), "00e999e00");
    EXPECT_EQ(row_text(5, 0, 8), "00eeeee00");   // no outline of its own
    setfillstyle(EMPTY_FILL, 14);   // the empty fill is the background, whatever colour
    bar(0, 0, 4, 3);
    EXPECT_EQ(row_text(2, 0, 8), "00000ee00");
    bar(630, 470, 700, 600);   // clipped to the screen
    EXPECT_EQ(getpixel(639, 479), 0u);
    cleardevice();
    EXPECT_EQ(row_text(3, 0, 8), "000000000");
}

TEST(GraphicsText, MetricsAndPlacement) {
    open_graphics("vga");
    EXPECT_EQ(textwidth("Halverin"), 64);
    EXPECT_EQ(textheight("P"), 8);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    EXPECT_EQ(textwidth("Halverin"), 128);
    EXPECT_EQ(textheight("P"), 16);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);

    // Left and bottom: the lower left corner of the text box on the pen.
    setcolor(15);
    settextjustify(LEFT_TEXT, BOTTOM_TEXT);
    moveto(100, 50);
    outtext("H");
    EXPECT_EQ(getx(), 108);   // left-justified text advances the pen
    EXPECT_EQ(gety(), 50);
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < 8; ++gx)
            EXPECT_EQ(getpixel(100 + gx, 43 + gy), (font8x8['H'][gy] & (0x80 >> gx)) ? 15u : 0u) << gx << "," << gy;

    // Centred both ways, size 2: each font pixel a 2x2 block, the box's
    // middle on the pen, and the pen stays.
    cleardevice();
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    moveto(320, 240);
    outtext("HH");
    EXPECT_EQ(getx(), 320);
    int min_x = 9999, max_x = -1, min_y = 9999, max_y = -1;
    for (int y = 200; y < 280; ++y)
        for (int x = 250; x < 400; ++x)
            if (getpixel(x, y)) min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    // The text box is 32 x 16 from (304, 232); the glyph's ink lies inside it.
    EXPECT_GE(min_x, 304);
    EXPECT_LE(max_x, 335);
    EXPECT_GE(min_y, 232);
    EXPECT_LE(max_y, 247);
    const int gx = 1, gy = 2;   // one font pixel of the first H, at 2x2
    const unsigned expect = (font8x8['H'][gy] & (0x80 >> gx)) ? 15u : 0u;
    for (int d = 0; d < 4; ++d) EXPECT_EQ(getpixel(304 + gx * 2 + d % 2, 232 + gy * 2 + d / 2), expect);
}

TEST(GraphicsText, FontIsThePcCharacterSet) {
    auto ink = [](int ch) {
        int n = 0;
        for (int r = 0; r < 8; ++r) n += __builtin_popcount(font8x8[ch][r]);
        return n;
    };
    EXPECT_EQ(ink(' '), 0);
    EXPECT_GT(ink('A'), 10);
    EXPECT_NE(std::memcmp(font8x8['A'], font8x8['B'], 8), 0);
    EXPECT_NE(std::memcmp(font8x8['0'], font8x8['O'], 8), 0);
    EXPECT_GT(ink(0xDB), 60);   // the full block of code page 437
}

TEST(GraphicsImage, SixteenColourLayoutHasFourPlanesBitThreeFirst) {
    open_graphics("vga");
    putpixel(100, 10, 9);    // 1001
    putpixel(101, 10, 6);    // 0110
    putpixel(109, 10, 15);   // 1111
    putpixel(108, 11, 1);    // 0001
    ASSERT_EQ(imagesize(100, 10, 109, 11), 4u + 2 * 4 * 2);
    std::vector<unsigned char> image(imagesize(100, 10, 109, 11), 0xEE);
    getimage(100, 10, 109, 11, image.data());
    const std::vector<unsigned char> expected = {
        9, 0, 1, 0,                                        // width - 1, height - 1
        0x80, 0x40, 0x40, 0x40, 0x40, 0x40, 0x80, 0x40,    // row 0: planes 3, 2, 1, 0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,    // row 1
    };
    EXPECT_EQ(image, expected);
    EXPECT_EQ(imagesize(0, 0, 639, 479), 4u + 480u * 4 * 80);   // beyond 64 KiB
}

TEST(GraphicsImage, TwoColourLayoutHasOnePlane) {
    open_graphics("cga");
    putpixel(0, 199, 1);
    putpixel(9, 199, 1);
    putpixel(3, 198, 1);
    std::vector<unsigned char> image(imagesize(0, 198, 9, 199), 0xEE);
    ASSERT_EQ(image.size(), 4u + 2 * 2);
    getimage(0, 198, 9, 199, image.data());
    const std::vector<unsigned char> expected = {9, 0, 1, 0, 0x10, 0x00, 0x80, 0x40};
    EXPECT_EQ(image, expected);
    // A box reaching off the screen reads the missing pixels as background.
    std::vector<unsigned char> edge(imagesize(636, 0, 643, 0));
    putpixel(639, 0, 1);
    getimage(636, 0, 643, 0, edge.data());
    EXPECT_EQ(edge[4], 0x10);
}

}  // namespace

namespace {

std::vector<std::string> run_texts() {
    std::vector<std::string> texts;
    const graphics_marks_view marks = graphics_marks();
    for (int i = 0; i < marks.text_run_count; ++i) texts.push_back(marks.text_runs[i].text);
    return texts;
}

}  // namespace

// Text runs with their boxes, gone when overdrawn or cleared; long straight
// lines kept, short steps and slopes not.
TEST(GraphicsMarks, TextRunsAndRules) {
    open_graphics("vga");
    setcolor(12);
    settextjustify(LEFT_TEXT, BOTTOM_TEXT);
    outtextxy(100, 50, "abc");
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    outtextxy(320, 200, "Title");
    graphics_marks_view marks = graphics_marks();
    ASSERT_EQ(marks.text_run_count, 2);
    EXPECT_EQ(marks.text_runs[0].left, 100);
    EXPECT_EQ(marks.text_runs[0].top, 43);
    EXPECT_EQ(marks.text_runs[0].width, 24);
    EXPECT_EQ(marks.text_runs[0].height, 8);
    EXPECT_EQ(marks.text_runs[0].colour, 12);
    EXPECT_EQ(marks.text_runs[1].left, 320 - 40);
    EXPECT_EQ(marks.text_runs[1].top, 200 - 8);
    EXPECT_EQ(marks.text_runs[1].size, 2);
    // A bar over one run removes it; a run over another replaces it.
    bar(0, 45, 110, 46);
    EXPECT_EQ(run_texts(), std::vector<std::string>{"Title"});
    outtextxy(330, 200, "Other");
    EXPECT_EQ(run_texts(), std::vector<std::string>{"Other"});
    bar(0, 0, 10, 10);
    EXPECT_EQ(run_texts(), std::vector<std::string>{"Other"});

    setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
    line(0, 300, 639, 300);
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    line(10, 10, 10, 20);      // too short
    line(0, 0, 100, 100);      // a slope
    rectangle(0, 0, 639, 479);
    marks = graphics_marks();
    ASSERT_EQ(marks.rule_count, 5);
    EXPECT_EQ(marks.rules[0].pattern, 0xCCCCu);
    EXPECT_EQ(marks.rules[0].y1, 300);
    EXPECT_EQ(marks.rules[1].pattern, 0xFFFFu);

    for (auto clear : {+[] { cleardevice(); }, +[] { setgraphmode(getgraphmode()); }}) {
        outtextxy(10, 10, "x");
        line(0, 5, 639, 5);
        clear();
        marks = graphics_marks();
        EXPECT_EQ(marks.text_run_count, 0);
        EXPECT_EQ(marks.rule_count, 0);
    }
}
