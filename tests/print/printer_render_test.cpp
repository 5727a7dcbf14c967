// What the dumps print: each dump decoded by the print job renderer and
// compared, dot for dot, with the screen it came from.
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "print_fixture.h"
#include "render/prn_job.h"
#include "test_support/scratch_dir.h"

namespace {

// PCL: the origin on the A4 sheet, and a 150-dpi raster dot as 2 x 2 dots.
constexpr int pcl_left = 71, pcl_top = 150, pcl_scale = 2;

// Which pixels each printer prints: Epson every pixel not background; a
// LaserJet those whose colour has the highest bit of the mode set.
bool epson_prints(int x, int y) { return getpixel(x, y) != 0; }
bool laserjet_prints(int x, int y) {
    unsigned top_bit = getmaxcolor() == 15 ? 8 : 1;
    return (getpixel(x, y) & top_bit) != 0;
}

// The page as the screen says it must look; dots outside the area are blank.
prn_page expected_page(const prn_page& like, int language) {
    prn_page page = like;
    page.clear();
    const int right = getmaxx(), bottom = getmaxy();
    for (int y = 0; y <= bottom; ++y)
        for (int x = 0; x <= right; ++x) {
            if (language == 0) {
                if (epson_prints(x, y)) page.set(x, y);
            } else if (x < (right + 1) / 8 * 8 && laserjet_prints(x, y)) {
                for (int dy = 0; dy < pcl_scale; ++dy)
                    for (int dx = 0; dx < pcl_scale; ++dx)
                        page.set(pcl_left + x * pcl_scale + dx, pcl_top + y * pcl_scale + dy);
            }
        }
    return page;
}

::testing::AssertionResult same_dots(const prn_page& got, const prn_page& want) {
    if (got.width != want.width || got.height != want.height)
        return ::testing::AssertionFailure() << "page size " << got.width << "x" << got.height;
    std::size_t wrong = 0;
    int first_x = 0, first_y = 0;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.dot(x, y) != want.dot(x, y) && wrong++ == 0) first_x = x, first_y = y;
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " dots differ, the first at (" << first_x << ", " << first_y
                                         << ")";
}

struct render_case {
    const char* video;
    int language;
};

class rendered_dump : public print_test, public ::testing::WithParamInterface<render_case> {};

TEST_P(rendered_dump, equals_the_printing_pixels_of_the_screen) {
    const render_case& c = GetParam();
    open_graphics(c.video);
    draw_chart_like_screen();
    bytes out = dump_screen(c.language);
    prn_job job = prn_render(out.data(), out.size());
    ASSERT_EQ(job.language, c.language == 0 ? prn_language::escp : prn_language::pcl);
    EXPECT_TRUE(job.problems.empty()) << job.problems.front().text;
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(same_dots(job.pages[0], expected_page(job.pages[0], c.language)));
}

INSTANTIATE_TEST_SUITE_P(screens, rendered_dump,
                         ::testing::Values(render_case{"vga", 0}, render_case{"vga", 1}, render_case{"ega", 0},
                                           render_case{"ega", 1}, render_case{"cga", 0}, render_case{"cga", 1},
                                           render_case{"mcga", 1}, render_case{"herc", 0},
                                           render_case{"herc", 1}),
                         [](const ::testing::TestParamInfo<render_case>& p) {
                             return std::string(p.param.video) + (p.param.language ? "_laserjet" : "_epson");
                         });

// Two dumps in one job, as a file destination collects them: on a LaserJet
// the second lies below the first on the same sheet (two line feeds apart);
// on an Epson the reset after the first makes the second a new form.
TEST_F(print_test, two_dumps_in_one_job) {
    open_graphics("cga");
    draw_chart_like_screen();
    for (int language = 0; language < 2; ++language) {
        bytes once = dump_screen(language);
        bytes twice = join({once, once});
        prn_job job = prn_render(twice.data(), twice.size());
        ASSERT_TRUE(job.problems.empty());
        ASSERT_EQ(job.pages.size(), language == 0 ? 2u : 1u);
        if (language == 0) {
            EXPECT_TRUE(job.pages[0].same_dots(job.pages[1]));
        } else {
            const prn_page& page = job.pages[0];
            const int second_top = pcl_top + 200 * pcl_scale + 2 * 50;   // 200 rows, then CR LF CR LF
            for (int y = 0; y < 200 * pcl_scale; ++y)
                for (int x = 0; x < 640 * pcl_scale; ++x)
                    ASSERT_EQ(page.dot(pcl_left + x, pcl_top + y), page.dot(pcl_left + x, second_top + y))
                        << x << "," << y;
        }
    }
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool as a user runs it: a dump saved to a file becomes a PNG whose
// pixels are the screen's printing pixels, and a PDF.
TEST_F(print_test, velk_prn_writes_png_pages_and_a_pdf) {
    scratch_dir dir;
    open_graphics("vga");
    draw_chart_like_screen();
    write_bytes("epson.prn", dump_screen(0));
    ASSERT_EQ(run(std::string(VELK_PRN_PATH) + " epson.prn > out.txt 2> err.txt"), 0) << read_text("err.txt");
    EXPECT_NE(read_text("out.txt").find("ESC/P, 1 page"), std::string::npos) << read_text("out.txt");
    EXPECT_EQ(read_text("epson.pdf").rfind("%PDF", 0), 0u);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, "epson-1.png"));
    image.format = PNG_FORMAT_GRAY;
    ASSERT_EQ(image.width, 960u);
    ASSERT_EQ(image.height, 792u);
    std::vector<png_byte> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    std::size_t wrong = 0;
    for (int y = 0; y < 792; ++y)
        for (int x = 0; x < 960; ++x) {
            bool black = grey[static_cast<std::size_t>(y) * 960 + x] < 128;
            bool want = x < 640 && y < 480 && epson_prints(x, y);
            if (black != want) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(print_test, velk_prn_reports_unknown_sequences_and_text) {
    scratch_dir dir;
    // ESC K (single-density graphics) is not what velk sends, and neither is text.
    bytes job = join({{0x1B, 'A', 8, 0x1B, 'K', 1, 0, 0xFF}, text_bytes("Hello"), {0x0C, 0x1B, 'L', 9, 0, 0xFF}});
    write_bytes("odd.prn", job);
    EXPECT_EQ(run(std::string(VELK_PRN_PATH) + " -l escp --no-pdf odd.prn > out.txt 2> err.txt"), 2);
    std::string err = read_text("err.txt");
    EXPECT_NE(err.find("offset 3: unknown sequence ESC K"), std::string::npos) << err;
    EXPECT_NE(err.find("text is not rendered"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown control byte 0x0C"), std::string::npos) << err;
    EXPECT_NE(err.find("bit image cut short: 1 of 9"), std::string::npos) << err;
    EXPECT_EQ(run(std::string(VELK_PRN_PATH) + " missing.prn 2> err.txt"), 1);
}

}  // namespace
