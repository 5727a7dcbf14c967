// The print job renderer's reading of PCL and ESC/P beyond what the screen
// dump sends: cursor positioning and page ejects (the batch tiles), the
// combined sequence form, and jobs cut short or of neither language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/prn_job.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes pcl(const std::string& s) { return bytes(s.begin(), s.end()); }

prn_job render(const bytes& b, prn_language language = prn_language::detect) {
    return prn_render(b.data(), b.size(), language);
}

std::string problems_of(const prn_job& job) {
    std::string s;
    for (const prn_problem& p : job.problems) s += std::to_string(p.offset) + ": " + p.text + "\n";
    return s;
}

// A tile as batch printing places one: cursor at (805, 540) dots, 300 dpi
// raster from the cursor, one byte 0x81, then the page eject.
TEST(prn_parser, pcl_tile_at_the_cursor_then_eject) {
    bytes job = pcl("\033*p805X\033*p540Y\033*t300R\033*r1A\033*b001W");
    job.push_back(0x81);
    bytes tail = pcl("\033*rB\033&l0H");
    job.insert(job.end(), tail.begin(), tail.end());
    prn_job r = render(job);
    ASSERT_EQ(r.language, prn_language::pcl);
    EXPECT_TRUE(r.problems.empty()) << problems_of(r);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_TRUE(r.notes.empty()) << "the page was ejected";
    const prn_page& page = r.pages[0];
    EXPECT_EQ(page.black_dots(), 2u);
    EXPECT_TRUE(page.dot(71 + 805, 150 + 540));
    EXPECT_TRUE(page.dot(71 + 805 + 7, 150 + 540));
}

TEST(prn_parser, pcl_combined_and_relative_positions) {
    // ESC*p100x50Y is ESC*p100X ESC*p50Y; +20X moves right of that.
    bytes job = pcl("\033*p100x50Y\033*p+20X\033*t300R\033*r1A\033*b1W");
    job.push_back(0x80);
    prn_job r = render(job);
    EXPECT_TRUE(r.problems.empty()) << problems_of(r);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_TRUE(r.pages[0].dot(71 + 120, 150 + 50));
    EXPECT_EQ(r.notes.size(), 1u) << "a page that was never ejected is noted";
}

TEST(prn_parser, pcl_eject_starts_a_new_page_at_the_origin) {
    bytes row = pcl("\033*t150R\033*r0A\033*b001W");
    row.push_back(0x80);
    bytes end = pcl("\033*rB\033&l0H");
    bytes job;
    for (int i = 0; i < 3; ++i) {
        job.insert(job.end(), row.begin(), row.end());
        job.insert(job.end(), end.begin(), end.end());
    }
    prn_job r = render(job);
    ASSERT_EQ(r.pages.size(), 3u);
    for (const prn_page& page : r.pages) EXPECT_TRUE(page.dot(71, 150) && page.dot(72, 151));
}

TEST(prn_parser, problems_are_reported_with_their_offsets) {
    struct {
        std::string job;
        prn_language language;
        std::string problem;
    } cases[] = {
        {"\033E", prn_language::pcl, "0: unknown sequence ESC E"},
        {"\033*t150R\033*b4W\x80", prn_language::pcl, "7: raster row cut short: 1 of 4 bytes"},
        {"\033*t123R", prn_language::pcl, "0: ESC *t 123R: no such raster resolution, ignored"},
        {"\033&l1H", prn_language::pcl, "0: unknown sequence ESC &l 1H"},
        {"\033*p12", prn_language::pcl, "0: sequence cut short"},
        {"abc", prn_language::pcl, "0: text is not rendered: 3 bytes \"abc\""},
        {"\033A\x56", prn_language::escp, "0: ESC A 86: spacing above 85/72 inch"},
        {"\033L\x05", prn_language::escp, "0: ESC L without its two count bytes"},
        {"\r\n\033", prn_language::escp, "2: ESC at the end of the data"},
        {"no escape at all", prn_language::detect, "0: neither ESC/P nor PCL"},
    };
    for (const auto& c : cases) {
        prn_job r = render(pcl(c.job), c.language);
        EXPECT_NE(problems_of(r).find(c.problem), std::string::npos) << c.problem << "\ngot:\n" << problems_of(r);
    }
}

// ESC/P: a bit image starts where the head stands, LF moves by the spacing,
// and the paper runs on to the next form past 11 inches.
TEST(prn_parser, escp_spacing_head_position_and_forms) {
    bytes job = {0x1B, 'A', 24, 0x1B, 'L', 2, 0, 0x80, 0x01, 0x1B, 'L', 1, 0, 0xFF, 0x0A,
                 0x1B, 'L', 1, 0, 0x80};
    prn_job r = render(job);
    EXPECT_TRUE(r.problems.empty()) << problems_of(r);
    ASSERT_EQ(r.pages.size(), 1u);
    const prn_page& p = r.pages[0];
    EXPECT_TRUE(p.dot(0, 0));
    EXPECT_TRUE(p.dot(1, 7));
    for (int pin = 0; pin < 8; ++pin) EXPECT_TRUE(p.dot(2, pin)) << "the second image follows the first";
    EXPECT_TRUE(p.dot(0, 24)) << "LF: down 24/72 inch, back to the left margin";

    // 100 lines of 8/72 inch run past one form of 792/72 inch.
    bytes feed = {0x1B, 'A', 8};
    for (int i = 0; i < 100; ++i) {
        bytes band = {0x1B, 'L', 1, 0, 0x80, 0x0A};
        feed.insert(feed.end(), band.begin(), band.end());
    }
    r = render(feed);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_TRUE(r.pages[0].dot(0, 98 * 8));
    EXPECT_TRUE(r.pages[1].dot(0, 0)) << "line 99 is the first of the second form";
    EXPECT_FALSE(r.pages[1].dot(0, 8));
}

}  // namespace
