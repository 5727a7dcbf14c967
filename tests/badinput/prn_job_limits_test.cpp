// Damaged print jobs given to velk-prn's parser: a few bytes that eject page
// after page, paper moved far down before a dot, and a number too long for
// any PCL value field. The memory a job takes stays bounded and the parser
// says what it left out.
#include <gtest/gtest.h>

#include <string>

#include "render/prn_job.h"

namespace {

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

bool reports(const prn_job& job, const std::string& text) {
    for (const auto& problem : job.problems)
        if (problem.text.find(text) != std::string::npos) return true;
    return false;
}

TEST(damaged_print_jobs, pages_stay_bounded_and_the_rest_is_reported) {
    struct {
        const char* what;
        prn_language language;
        std::string bytes;
        std::size_t pages;
        std::string problem;
    } cases[] = {
        {"PCL: 150 pages of one empty raster row each", prn_language::pcl, repeat("\x1b*b0W\x1b&l0H", 150),
         prn_page_limit, "runs past 100 pages"},
        {"ESC/P: 20,000 line feeds at 85/72 inch, then a dot", prn_language::escp,
         "\x1b" "A\x55" + std::string(20000, '\n') + "\x1bL\x01\x00\xff", prn_page_limit, "runs past 100 pages"},
        {"ESC/P: forms reset after each line feed", prn_language::escp, repeat("\n\x1b@", 300), prn_page_limit,
         "runs past 100 pages"},
        {"PCL: a cursor position of 400 digits is held at the value field's limit", prn_language::pcl,
         "\x1b*p" + std::string(400, '9') + "X\x1b*r1A\x1b*b1W\xff\x1b*rB\x1b&l0H", 1,
         "raster dots beyond the sheet are not printed"},
    };
    for (const auto& c : cases) {
        const prn_job job =
            prn_render(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), c.language);
        EXPECT_EQ(job.pages.size(), c.pages) << c.what;
        EXPECT_TRUE(reports(job, c.problem)) << c.what;
    }
}

}  // namespace
