// The world-coordinate layer: mapping, region codes, clipping and the pen.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics_fixture.h"
#include "plot/world.h"

namespace {

class World : public ::testing::Test {
protected:
    void SetUp() override {
        world_reset();
        std::int16_t l, t, r, b;
        graphics_set_adapter("vga");
        graphics_reset();
        world_init_graphics(l, t, r, b);
        left = l, top = t, right = r, bottom = b;
    }
    int left = -1, top = -1, right = -1, bottom = -1;
};

TEST_F(World, StartsGraphicsWithTheWholeScreenAsViewportAndPixelWindow) {
    EXPECT_TRUE(graphics_is_shown());
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(right, 639);
    EXPECT_EQ(bottom, 479);
    EXPECT_EQ(world_view.vp_bottom, 479);
    EXPECT_EQ(world_view.vp_top, 0);
    EXPECT_EQ(world_view.win_y_min, 479.0f);   // y downwards until a chart window is set
    std::int16_t c, r;
    world_to_screen(123, 45, c, r);
    EXPECT_EQ(c, 123);
    EXPECT_EQ(r, 45);
}

TEST_F(World, StartKeepsTheCurrentPointAndFollowsTheAdapter) {
    world_view.cur_x = 7, world_view.cur_y = 9;
    graphics_set_adapter("cga");
    std::int16_t l, t, r, b;
    world_init_graphics(l, t, r, b);
    EXPECT_EQ(r, 639);
    EXPECT_EQ(b, 199);
    EXPECT_EQ(world_view.cur_x, 7.0f);
    EXPECT_EQ(world_view.cur_y, 9.0f);
}

TEST_F(World, MapsTheChartCornersAndTruncatesTowardZero) {
    world_set_window(-20, 420, -682, 682);
    struct {
        float x, y;
        int column, row;
    } cases[] = {
        {400, 512, 609, 59},     // exact image 609.95, 59.69
        {0, -512, 29, 419},
        {-20, -682, 0, 479},
        {420, 682, 639, 0},
        // An image of about -0.5 truncates to 0, where the floor would give -1.
        {-20.0f - 0.5f * 440.0f / 639.0f, 682.0f + 0.5f * 1364.0f / 479.0f, 0, 0},
    };
    for (const auto& c : cases) {
        std::int16_t column = -99, row = -99;
        world_to_screen(c.x, c.y, column, row);
        EXPECT_EQ(column, c.column) << c.x << "," << c.y;
        EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    }
}

TEST_F(World, MappingSaturatesInsteadOfWrapping) {
    world_set_window(0, 1, 0, 1);
    std::int16_t column, row;
    world_to_screen(1e9f, -1e9f, column, row);
    EXPECT_EQ(column, 32767);
    EXPECT_EQ(row, 32767);   // y upwards: far below is a large row
    world_to_screen(NAN, 0, column, row);
    EXPECT_EQ(column, 0);
}

TEST_F(World, RegionCodesUseStrictComparisons) {
    world_set_window(0, 10, 0, 10);
    struct {
        float x, y;
        int code;
    } cases[] = {
        {5, 5, 0}, {0, 0, 0}, {10, 10, 0}, {10, 5, 0}, {-0.001f, 5, 1}, {10.001f, 5, 2},
        {5, -1, 4}, {5, 11, 8}, {-1, -1, 5}, {11, -1, 6}, {-1, 11, 9}, {11, 11, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_outcode(c.x, c.y), c.code) << c.x << "," << c.y;
}

TEST_F(World, EdgeIntersection) {
    EXPECT_FLOAT_EQ(edge_intersect(0, 0, 10, 20, 5), 10);
    EXPECT_FLOAT_EQ(edge_intersect(-2, 14, 12, -4, 0), 14 - 18.0f * 2 / 14);
    EXPECT_EQ(edge_intersect(3, 7, 3, 99, 3), 7);   // a1 == a0: b0 unchanged
}

// The clipping table: endpoints in, clipped endpoints and result out.
TEST_F(World, ClipsSegmentsInTwoPhases) {
    world_set_window(0, 10, 0, 10);
    struct clip_case {
        const char* what;
        float x0, y0, x1, y1;
        bool visible;
        float cx0, cy0, cx1, cy1;   // when visible
    } cases[] = {
        {"inside", 1, 2, 8, 9, true, 1, 2, 8, 9},
        {"on the right edge stays", 10, 2, 10, 9, true, 10, 2, 10, 9},
        {"inside to right", 5, 5, 15, 10, true, 5, 5, 10, 7.5f},
        {"left to inside", -10, 0, 10, 10, true, 0, 5, 10, 10},
        {"below to above", 5, -5, 5, 15, true, 5, 0, 5, 10},
        {"both above", 1, 11, 9, 20, false, 0, 0, 0, 0},
        {"both left", -1, 0, -5, 10, false, 0, 0, 0, 0},
        {"passes the top-left corner outside", -5, 8, 8, 25, false, 0, 0, 0, 0},
        {"passes the bottom-right corner outside", 8, -5, 25, 8, false, 0, 0, 0, 0},
        {"above-left to below-right", -2, 14, 12, -4, true, 1.111111f, 10, 8.888889f, 0},
        {"corner to corner through", -5, -5, 15, 15, true, 0, 0, 10, 10},
    };
    for (const clip_case& c : cases) {
        float x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
        int result = -1;
        clip_segment(x0, y0, x1, y1, result);
        EXPECT_EQ(result == 0, c.visible) << c.what << " result " << result;
        if (!c.visible || result != 0) continue;
        EXPECT_NEAR(x0, c.cx0, 1e-4) << c.what;
        EXPECT_NEAR(y0, c.cy0, 1e-4) << c.what;
        EXPECT_NEAR(x1, c.cx1, 1e-4) << c.what;
        EXPECT_NEAR(y1, c.cy1, 1e-4) << c.what;
    }
}

TEST_F(World, CornerRegionsTakeTheSideEdgeFirst) {
    // From code 9 (above-left) P0 goes to the left edge first (landing above
    // the window), then to the top edge. Both orders meet the same point in
    // exact arithmetic; in single precision they differ in the last bit, so
    // the stored value shows which way was taken (top first gives
    // 3.367300510406494).
    world_set_window(0, 10, 0, 10);
    float x0 = -10.14f, y0 = 19.04f, x1 = 6.52f, y1 = 7.89f;
    int result = -1;
    clip_segment(x0, y0, x1, y1, result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(y0, 10.0f);
    EXPECT_EQ(x0, 3.3673007488250732f);
}

// Over the VGA screen this window makes world x the column and world y the
// row counted from the bottom (row = 479 - y), so images are exact.
void pixel_window() { world_set_window(0, 639, 0, 479); }

TEST_F(World, LineInsideTheWindowReliesOnThePen) {
    pixel_window();
    setcolor(15);
    world_moveto(10, 469);
    EXPECT_EQ(getx(), 10);
    EXPECT_EQ(gety(), 10);
    // Move the pen behind the layer's back: the next line starts at the pen,
    // which shows that the layer made only the lineto call.
    screen_moveto(10, 20);
    world_lineto(20, 469);
    EXPECT_EQ(getpixel(10, 20), 15u);
    EXPECT_EQ(getpixel(10, 10), 0u);
    EXPECT_EQ(getx(), 20);
    EXPECT_EQ(gety(), 10);
    EXPECT_EQ(world_view.cur_x, 20.0f);
}

TEST_F(World, LineLeavingAndReenteringTheWindow) {
    world_set_window(0, 100, 0, 100);
    setcolor(15);
    world_moveto(50, 50);
    world_lineto(150, 50);   // leaves through the right edge
    std::int16_t c, r;
    world_to_screen(100, 50, c, r);
    EXPECT_EQ(c, 639);
    EXPECT_EQ(getx(), 639);
    EXPECT_EQ(gety(), r);
    EXPECT_EQ(getpixel(639, r), 15u);
    EXPECT_EQ(world_view.cur_x, 150.0f);
    // Back in from outside: the pen first jumps to the entry point on the
    // right edge, so nothing is drawn from its stray position.
    screen_moveto(0, 0);
    world_lineto(150, 25);
    world_lineto(75, 25);
    std::int16_t entry_c, entry_r, end_c, end_r;
    world_to_screen(100, 25, entry_c, entry_r);
    world_to_screen(75, 25, end_c, end_r);
    EXPECT_EQ(getx(), end_c);
    EXPECT_EQ(gety(), end_r);
    EXPECT_EQ(getpixel(entry_c, entry_r), 15u);
    EXPECT_EQ(getpixel(end_c, end_r), 15u);
    EXPECT_EQ(getpixel(1, 1), 0u);
    EXPECT_EQ(getpixel(320, 240 - 60), 0u);
}

TEST_F(World, SegmentWhollyOutsideDrawsNothingButMovesTheWorldPoint) {
    world_set_window(0, 100, 0, 100);
    setcolor(15);
    world_moveto(10, 150);
    screen_moveto(5, 6);
    const unsigned long before = graphics_framebuffer().generation;
    world_lineto(90, 120);   // both above
    EXPECT_EQ(graphics_framebuffer().generation, before);
    EXPECT_EQ(getx(), 5);
    EXPECT_EQ(gety(), 6);
    EXPECT_EQ(world_view.cur_x, 90.0f);
    EXPECT_EQ(world_view.cur_y, 120.0f);
    world_lineto(120, 90);   // above to right, passing outside the corner
    EXPECT_EQ(graphics_framebuffer().generation, before);
    world_moveto(200, 200);   // not visible either: the pen stays
    EXPECT_EQ(getx(), 5);
    EXPECT_EQ(world_view.cur_x, 200.0f);
}

TEST_F(World, MoveOutOfTheWindowLeavesThePenOnTheEdge) {
    pixel_window();
    world_moveto(100, 379);
    world_moveto(1000, 379);
    EXPECT_EQ(getx(), 639);
    EXPECT_EQ(gety(), 100);
    EXPECT_EQ(world_view.cur_x, 1000.0f);
}

}  // namespace
