// A whole batch job on a simulator-made log, decoded by the print job
// renderer: on every screen, each page holds its tiles at their grid places,
// each tile dot for dot the screen that was printed for it, and nothing
// else.
#include <cstdlib>

#include "batch_fixture.h"
#include "render/prn_job.h"

namespace {

// The PCL origin on the rendered A4 sheet.
constexpr int pcl_left = 71, pcl_top = 150;

struct job_case {
    const char* video;
    int columns, rows, column_pitch, row_pitch;
};

class BatchJob : public BatchTest, public ::testing::WithParamInterface<job_case> {};

TEST_P(BatchJob, PagesHoldThePrintedScreensTileByTile) {
    const job_case& c = GetParam();
    graphics_set_adapter(c.video);
    const std::string sim = std::string(VELK_BUILD_DIR) + "/velk-sim --file sim.log --items 40 --seed 7 --quiet";
    ASSERT_EQ(std::system(sim.c_str()), 0);
    run_batch("a", "sim.log", {"1"});
    ASSERT_EQ(tile_printer.screens.size(), 40u);

    const prn_job job = prn_render(tile_printer.bytes.data(), tile_printer.bytes.size(), prn_language::pcl);
    ASSERT_TRUE(job.problems.empty()) << job.problems.front().text;
    const int per_page = c.columns * c.rows;
    ASSERT_EQ(job.pages.size(), static_cast<std::size_t>((40 + per_page - 1) / per_page));

    const screen_copy& first = tile_printer.screens.front();
    const int width = first.width, height = first.height;
    const int printed_width = width / 8 * 8;
    // A LaserJet prints the pixels whose colour has the mode's highest bit.
    int top_bit = 1;
    for (const auto& s : tile_printer.screens)
        for (auto p : s.pixels)
            if (p > 1) top_bit = 8;
    std::vector<std::size_t> dots_on_page(job.pages.size());
    for (std::size_t t = 0; t < 40; ++t) {
        SCOPED_TRACE("tile " + std::to_string(t + 1));
        const prn_page& page = job.pages[t / per_page];
        const int k = static_cast<int>(t % per_page);
        const int x0 = pcl_left + k % c.columns * c.column_pitch, y0 = pcl_top + k / c.columns * c.row_pitch;
        const screen_copy& screen = tile_printer.screens[t];
        std::size_t wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < printed_width; ++x) {
                const bool want = (screen.at(x, y) & top_bit) != 0;
                if (page.dot(x0 + x, y0 + y) != want) ++wrong;
                if (want) ++dots_on_page[t / per_page];
            }
        EXPECT_EQ(wrong, 0u);
    }
    // Nothing outside the tiles.
    for (std::size_t p = 0; p < job.pages.size(); ++p) {
        const std::size_t black = job.pages[p].black_dots();
        EXPECT_EQ(black, dots_on_page[p]) << "page " << p + 1;
        EXPECT_GT(black, 10000u) << "page " << p + 1 << " holds charts";
    }
}

INSTANTIATE_TEST_SUITE_P(screens, BatchJob,
                         ::testing::Values(job_case{"vga", 3, 6, 805, 540}, job_case{"ega", 3, 9, 805, 353},
                                           job_case{"cga", 3, 15, 805, 212}, job_case{"mcga", 3, 6, 805, 540},
                                           job_case{"herc", 3, 9, 765, 354}),
                         [](const ::testing::TestParamInfo<job_case>& p) { return std::string(p.param.video); });

}  // namespace
