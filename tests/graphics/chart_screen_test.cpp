// A chart-like screen drawn through the world layer on every adapter, as
// the plotting code draws it: frame, 33 horizontal grid lines in their
// styles, 9 dashed verticals with axis labels, title, four traces running
// beyond the chart and the window, caption. The snapshot of each is kept in
// the build tree (graphics-look/<adapter>.png) for a person to look at; the
// test checks the structure that must hold on each.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "graphics_fixture.h"
#include "host/graphics_host.h"
#include "host/snapshot.h"
#include "plot/world.h"
#include "png_reader.h"

namespace fs = std::filesystem;

namespace {

struct chart_geometry {
    std::int16_t left, top, right, bottom;
    std::int16_t chart_left, chart_top, chart_right, chart_bottom;
    int max_colour;
};

chart_geometry draw_chart_screen() {
    chart_geometry g{};
    world_init_graphics(g.left, g.top, g.right, g.bottom);
    g.max_colour = getmaxcolor();
    const bool colour = g.max_colour > 3;
    world_set_window(-20, 420, -682, 682);
    world_to_screen(400, 512, g.chart_right, g.chart_top);
    world_to_screen(0, -512, g.chart_left, g.chart_bottom);
    cleardevice();
    setcolor(g.max_colour);
    rectangle(g.left, g.top, g.right, g.bottom);
    for (int k = 0; k <= 32; ++k) {
        const float y = static_cast<float>(-512 + 32 * k);
        setcolor(colour ? 9 : g.max_colour);
        if (k % 8 == 0) {
            setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
            setcolor(colour ? 14 : g.max_colour);
        } else {
            setlinestyle((k + 4) % 8 == 0 ? CENTER_LINE : DOTTED_LINE, 0, NORM_WIDTH);
        }
        world_moveto(0, y);
        world_lineto(400, y);
    }
    setlinestyle(DASHED_LINE, 0, NORM_WIDTH);
    settextjustify(CENTER_TEXT, BOTTOM_TEXT);
    setcolor(colour ? 14 : g.max_colour);
    for (int x = 0; x <= 400; x += 50) {
        world_moveto(static_cast<float>(x), -512);
        world_lineto(static_cast<float>(x), 512);
        char label[16];
        std::snprintf(label, sizeof label, "%3.1f", x / 100.0);
        world_moveto(static_cast<float>(x), -512);
        moverel(0, textheight(label) + 2);
        outtext(label);
    }
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    screen_moveto(static_cast<std::int16_t>((g.chart_left + g.chart_right) / 2), static_cast<std::int16_t>(g.chart_top / 2));
    if (colour) setcolor(9);
    outtext("Halverin Tulsk fish counter");
    settextjustify(LEFT_TEXT, BOTTOM_TEXT);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    setcolor(g.max_colour);
    // Four traces, each step a moveto to the last sample and a lineto to the
    // new one; channel 0 overshoots above the window, channel 3 below it.
    const float base[4] = {384, 128, -128, -384};
    for (int ch = 0; ch < 4; ++ch) {
        float last = base[ch];
        for (int i = 1; i <= 210; ++i) {
            const float x = static_cast<float>(i) * 2.0f;
            float v = static_cast<float>(((i * 37 + ch * 11) % 61) - 30) * (i % 40 < 20 ? 1.0f : 3.5f);
            if (ch == 0 && i > 150 && i < 160) v = 400;
            if (ch == 3 && i > 60 && i < 66) v = -420;
            world_moveto(x - 2.0f, last);
            world_lineto(x, base[ch] + v);
            last = base[ch] + v;
        }
        // The header label near the top of the channel's band.
        std::int16_t lx, ly;
        world_to_screen(4, base[ch] + 110, lx, ly);
        screen_moveto(lx, ly);
        char header[40];
        std::snprintf(header, sizeof header, "S%d 12:0%d:31 fish", ch + 1, ch);
        outtext(header);
    }
    const int h = textheight("P");
    screen_moveto(g.chart_left, static_cast<std::int16_t>(g.chart_bottom + 2 + 2 * h));
    if (colour) setcolor(12);
    outtext("N)ext L)ast F)irst B)ack S)elect P)rint, Esc to quit");
    screen_moveto(g.chart_left, static_cast<std::int16_t>(g.chart_bottom + 2 + 4 * h));
    outtext("File: velk.log  (3 of 12)");
    return g;
}

TEST(ChartScreen, LooksRightOnEveryAdapter) {
    const fs::path look = fs::path(VELK_BUILD_DIR) / "graphics-look";
    fs::create_directories(look);
    for (const char* video : {"vga", "ega", "cga", "mcga", "herc"}) {
        const fs::path folder = look / video;
        fs::remove_all(folder);
        graphics_reset();
        world_reset();
        graphics_set_adapter(video);
        graphics_host_start("none", folder.c_str());
        const chart_geometry g = draw_chart_screen();
        graphics_host_before_key_wait();   // the page prompt waits for a key: snapshot
        graphics_host_stop();
        const png_readback png = read_palette_png((folder / "0001.png").c_str());
        ASSERT_TRUE(png.ok) << video;
        fs::copy_file(folder / "0001.png", look / (std::string(video) + ".png"), fs::copy_options::overwrite_existing);
        auto at = [&](int x, int y) { return static_cast<int>(png.pixels[static_cast<std::size_t>(y * png.width + x)]); };

        if (std::string(video) == "vga") {
            EXPECT_EQ(g.chart_left, 29);
            EXPECT_EQ(g.chart_right, 609);
            EXPECT_EQ(g.chart_top, 59);
            EXPECT_EQ(g.chart_bottom, 419);
        }
        // The frame runs round the whole screen.
        EXPECT_EQ(at(0, 0), g.max_colour) << video;
        EXPECT_EQ(at(g.right, g.bottom), g.max_colour) << video;
        // The band edge y = 0 is solid (yellow on colour adapters) across the chart.
        std::int16_t c0, r0;
        world_to_screen(0, 0, c0, r0);
        const int solid = g.max_colour > 3 ? 14 : g.max_colour;
        int lit = 0;
        for (int x = g.chart_left; x <= g.chart_right; ++x) lit += at(x, r0) != 0;
        EXPECT_GT(lit, (g.chart_right - g.chart_left) * 9 / 10) << video;
        EXPECT_EQ(at(g.chart_left + 1, r0), solid) << video;
        // Nothing of the traces spills beyond the window: the traces stay
        // inside the frame, and the overshoot of channel 0 is cut at the top
        // row of the window (the frame row), so row 1 keeps its background
        // except where the title and frame are.
        EXPECT_EQ(at(g.right / 2, 1), 0) << video;
    }
}

}  // namespace
