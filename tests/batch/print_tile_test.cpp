// One tile: the grid of every screen, the cursor sequences, the row bytes,
// the page eject, a printer that is not ready, grids of one tile across or
// down, and the allocation check.
#include <fstream>
#include <sstream>

#include "batch_fixture.h"
#include "graphics/graphics_fixture.h"
#include "platform/program_exit.h"

namespace {

struct screen_grid {
    const char* video;
    int x, y;                        // last column and row
    int columns, rows, column_pitch, row_pitch, row_bytes;
};

class TileGrid : public BatchTest, public ::testing::WithParamInterface<screen_grid> {};

// A whole page of tiles and the first of the next: every place of the grid
// row by row, one eject after the page's last tile, the counter back to 0.
TEST_P(TileGrid, FillsThePageRowByRowAndEjectsWhenFull) {
    const screen_grid& g = GetParam();
    open_graphics(g.video);
    ASSERT_EQ(getmaxx(), g.x);
    ASSERT_EQ(getmaxy(), g.y);
    const int per_page = g.columns * g.rows;
    std::uint16_t counter = 0;
    std::vector<std::size_t> eject_after;   // tile numbers (from 1) after which an eject came
    for (int tile = 1; tile <= per_page + 1; ++tile) {
        const std::size_t before = eject_ends(printed_text()).size();
        ASSERT_TRUE(print_tile(static_cast<std::int16_t>(g.x), static_cast<std::int16_t>(g.y), counter, false));
        if (eject_ends(printed_text()).size() > before) eject_after.push_back(static_cast<std::size_t>(tile));
    }
    EXPECT_EQ(eject_after, std::vector<std::size_t>{static_cast<std::size_t>(per_page)});
    EXPECT_EQ(counter, 1);

    std::vector<tile_place> want;
    for (int k = 0; k < per_page; ++k) want.push_back({k % g.columns * g.column_pitch, k / g.columns * g.row_pitch});
    want.push_back({0, 0});
    EXPECT_EQ(tile_places(printed_text()), want);
    // Each tile ends inside the page area.
    EXPECT_LE((g.columns - 1) * g.column_pitch + g.x, tile_page_width - 1);
    EXPECT_LE((g.rows - 1) * g.row_pitch + g.y, tile_page_height - 1);

    char row_header[16];
    std::snprintf(row_header, sizeof row_header, "\x1b*b%03dW", g.row_bytes);
    EXPECT_EQ(count_of(printed_text(), row_header), (per_page + 1) * (g.y + 1));
    EXPECT_EQ(count_of(printed_text(), "\x1b*b"), (per_page + 1) * (g.y + 1));
    // The tile ends no job: a batch run's pages go out as one job.
    EXPECT_TRUE(tile_printer.job_ends.empty());
}

INSTANTIATE_TEST_SUITE_P(screens, TileGrid,
                         ::testing::Values(screen_grid{"vga", 639, 479, 3, 6, 805, 540, 80},
                                           screen_grid{"mcga", 639, 479, 3, 6, 805, 540, 80},
                                           screen_grid{"ega", 639, 349, 3, 9, 805, 353, 80},
                                           screen_grid{"cga", 639, 199, 3, 15, 805, 212, 80},
                                           screen_grid{"herc", 719, 347, 3, 9, 765, 354, 90}),
                         [](const ::testing::TestParamInfo<screen_grid>& p) { return std::string(p.param.video); });

TEST_F(BatchTest, TileSeventeenOnVgaLandsAtTheLastPlaceAndEjects) {
    open_graphics("vga");
    std::uint16_t counter = 17;
    ASSERT_TRUE(print_tile(639, 479, counter, false));
    EXPECT_EQ(counter, 0);
    const std::string out = printed_text();
    EXPECT_EQ(out.substr(0, 28), "\x1b*p1610X\x1b*p2700Y\x1b*t300R\x1b*r1A");
    // 480 rows of a 7-byte header and 80 bytes, then the end of raster and
    // the eject.
    EXPECT_EQ(out.size(), 28u + 480u * 87u + 4u + 5u);
    EXPECT_EQ(out.substr(out.size() - 9), "\x1b*rB\x1b&l0H");
    EXPECT_TRUE(tile_printer.job_ends.empty());

    // The sixth tile of a page, and the three digits of the first place.
    tile_printer.bytes.clear();
    counter = 5;
    ASSERT_TRUE(print_tile(639, 479, counter, false));
    EXPECT_EQ(printed_text().substr(0, 15), "\x1b*p1610X\x1b*p540Y");
    tile_printer.bytes.clear();
    counter = 0;
    ASSERT_TRUE(print_tile(639, 479, counter, false));
    EXPECT_EQ(printed_text().substr(0, 14), "\x1b*p000X\x1b*p000Y");
    EXPECT_EQ(counter, 1);
}

TEST_F(BatchTest, LastItemEjectsAPartlyFilledPage) {
    open_graphics("vga");
    std::uint16_t counter = 3;
    ASSERT_TRUE(print_tile(639, 479, counter, true));
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(tiles_per_page(printed_text()), std::vector<int>{1});
    EXPECT_EQ(printed_text().substr(printed_text().size() - 5), "\x1b&l0H");
}

TEST_F(BatchTest, PrinterThatIsNotReadyGetsNothing) {
    open_graphics("vga");
    const unsigned statuses[] = {
        bios_printer_selected,                                   // busy
        bios_printer_ready_status | bios_printer_paper_out,
        bios_printer_ready_status | bios_printer_io_error,
        bios_printer_ready_status | bios_printer_time_out,
        bios_printer_absent_status,
    };
    for (unsigned status : statuses) {
        SCOPED_TRACE(status);
        tile_printer.status = [status](int) { return status; };
        std::uint16_t counter = 4;
        EXPECT_FALSE(print_tile(639, 479, counter, true));
        EXPECT_EQ(counter, 4);
        EXPECT_TRUE(tile_printer.bytes.empty());
        EXPECT_TRUE(tile_printer.job_ends.empty());
    }
}

// Areas outside the screens in use: one tile across or down takes the
// whole span, and nothing divides by zero.
TEST(TileGridFor, OneTileAcrossOrDownAndEmptyAreas) {
    struct {
        int x, y, columns, rows, column_pitch, row_pitch, row_bytes;
    } cases[] = {
        {1125, 1590, 2, 2, 1125, 1590, 140},   // two of each still fit
        {1126, 1591, 1, 1, 1126, 1591, 140},   // one across, one down
        {2250, 3180, 1, 1, 2250, 3180, 281},
        {4000, 479, 1, 6, 4000, 540, 281},     // rows of at most the page area's width
        {639, 5000, 3, 1, 805, 5000, 80},
        {1, 1, 2250, 3180, 1, 1, 0},
        {0, 0, 2250, 3180, 1, 1, 0},
        {7, 7, 321, 454, 7, 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        tile_grid g = tile_grid_for(c.x, c.y);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.column_pitch, c.column_pitch);
        EXPECT_EQ(g.row_pitch, c.row_pitch);
        EXPECT_EQ(g.row_bytes, c.row_bytes);
    }
}

TEST_F(BatchTest, TilesOfOneAcrossAndDownGoToTheCornerAndEachEjects) {
    open_graphics("vga");
    std::uint16_t counter = 0;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(print_tile(1200, 1600, counter, false));
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(tile_places(printed_text()), (std::vector<tile_place>{{0, 0}, {0, 0}}));
    EXPECT_EQ(tiles_per_page(printed_text()), (std::vector<int>{1, 1}));
    // A negative corner is an empty area.
    tile_printer.bytes.clear();
    EXPECT_TRUE(print_tile(-1, 479, counter, true));
    EXPECT_TRUE(tile_printer.bytes.empty());
}

TEST_F(BatchTest, CaptureBufferThatCannotBeHadIsAFatalStopBeforeAnyByte) {
    const std::string out_path = (dir.path / "stdout.txt").string();
    open_graphics("vga");
    printer_module.allocate = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EXIT(
        {
            if (!std::freopen(out_path.c_str(), "w", stdout)) std::abort();
            at_program_exit([] {
                std::fprintf(stderr, "graphics open: %d, bytes sent: %zu\n", graphics_is_open() ? 1 : 0,
                             tile_printer.bytes.size());
            });
            std::uint16_t counter = 0;
            print_tile(639, 479, counter, false);
        },
        ::testing::ExitedWithCode(1), "graphics open: 0, bytes sent: 0");
    std::ifstream in(out_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Fatal error in memory allocation\nFile: VELKPRT, line: 184");
}

}  // namespace
