// The byte streams of the screen dump, the status test and the keys read
// during a dump, on the recorder behind the BIOS printer service.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "print_fixture.h"
#include "platform/keyboard_break.h"
#include "platform/program_exit.h"
#include "test_support/scratch_dir.h"

namespace {

// A VGA screen with three lit pixels in an 8 x 10 area: (0, 0) colour 15,
// (7, 7) colour 9 and (3, 8) colour 7, which only the Epson dump prints.
void draw_three_pixels() {
    open_graphics("vga");
    // These two pixels are opposite corners of an 8 x 8 block, so they settle the bit order in
    // both languages.
    putpixel(0, 0, 15);
    putpixel(7, 7, 9);
    putpixel(3, 8, 7);
}

TEST_F(print_test, epson_dump_of_a_small_area_is_exact) {
    draw_three_pixels();
    settings.printer = 0;
    // The arguments are the last column and row, both included, so (7, 9) is 8 columns by 10 rows:
    // two Epson bands, the second only partly filled.
    ASSERT_TRUE(print_screen(7, 9));
    const bytes header = {0x1B, 'L', 8, 0};
    // Each byte is a column of eight rows with the top row in the high bit: (0, 0) gives 0x80 in
    // column 0 and (7, 7) gives 0x01 in column 7.
    const bytes band1 = {0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x0A, 0x00};
    const bytes band2 = {0, 0, 0, 0x80, 0, 0, 0, 0, 0x0A, 0x00};   // rows 8..15: only (3, 8) is lit
    // ESC A sets the line spacing in 1/72 inch. At 0 the LF leaves the paper in place, so the
    // second pass prints over the first; at 8 the LF moves down one band.
    const bytes pass1 = {0x1B, 'A', 0}, pass2 = {0x1B, 'A', 8};
    EXPECT_EQ(printer_recorder.bytes, join({pass1, header, band1, pass2, header, band1,   //
                                            pass1, header, band2, pass2, header, band2,   //
                                            {0x1B, '@'}}));
    // job_ends holds the byte count at which a job was ended, so this means one job, ended after
    // the last byte.
    EXPECT_EQ(printer_recorder.job_ends, std::vector<std::size_t>{printer_recorder.bytes.size()});
}

TEST_F(print_test, laserjet_dump_of_a_small_area_is_exact) {
    draw_three_pixels();
    settings.printer = 1;
    ASSERT_TRUE(print_screen(7, 9));
    bytes expected = text_bytes("\033*t150R\033*r0A");
    // Here a byte is eight pixels of one row, the leftmost in the high bit.
    const std::uint8_t rows[10] = {0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x00 /* colour 7 */, 0};
    for (std::uint8_t row : rows) expected = join({expected, text_bytes("\033*b001W"), {row}});
    expected = join({expected, text_bytes("\033*rB\r\n\r\n")});
    EXPECT_EQ(printer_recorder.bytes, expected);
    EXPECT_EQ(printer_recorder.job_ends, std::vector<std::size_t>{printer_recorder.bytes.size()});
}

// The fields depend on each other: count_low + 256 * count_high is last_column + 1, bands is the
// number of rows over 8 rounded up, and band_bytes covers both passes. For ega, 0x80 + 2 * 256 =
// 640 columns, 350 rows make 44 bands, and a band takes 2 * (640 + 9) = 1298 bytes.
struct epson_case {
    const char* video;
    int last_column, last_row;
    std::uint8_t count_low, count_high;
    int bands, band_bytes;
};

class epson_layout : public print_test, public ::testing::WithParamInterface<epson_case> {};

// Every band is ESC A 0, ESC L nL nH, the columns, LF NUL; then the same
// again under ESC A 8; and ESC @ closes the dump.
TEST_P(epson_layout, bands_headers_and_sizes) {
    const epson_case& c = GetParam();
    open_graphics(c.video);
    draw_chart_like_screen();
    settings.printer = 0;
    ASSERT_TRUE(print_screen(static_cast<std::int16_t>(c.last_column), static_cast<std::int16_t>(c.last_row)));
    const bytes& out = printer_recorder.bytes;
    // The 2 is the closing ESC @. The size has to be asserted first, because the loop below walks
    // raw pointers and would run past the end of a shorter stream.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(c.bands * c.band_bytes + 2));
    const int columns = c.last_column + 1;
    // This checks the table, not the dump: a pass is 3 bytes of ESC A, 4 of ESC L, last_column + 1
    // columns and 2 of LF NUL.
    ASSERT_EQ(c.band_bytes, 2 * (c.last_column + 10));
    for (int b = 0; b < c.bands; ++b) {
        const std::uint8_t* band = out.data() + static_cast<std::ptrdiff_t>(b) * c.band_bytes;
        const int half = c.band_bytes / 2;
        for (int pass = 0; pass < 2; ++pass) {
            const std::uint8_t* p = band + pass * half;
            ASSERT_EQ(bytes(p, p + 7), (bytes{0x1B, 'A', static_cast<std::uint8_t>(pass ? 8 : 0), 0x1B, 'L',
                                              c.count_low, c.count_high}))
                << "band " << b << " pass " << pass;
            ASSERT_EQ(p[7 + columns], 0x0A);
            ASSERT_EQ(p[8 + columns], 0x00);
        }
        ASSERT_EQ(bytes(band + 7, band + 7 + columns), bytes(band + half + 7, band + half + 7 + columns))
            << "the second pass strikes the same band";
    }
    EXPECT_EQ(bytes(out.end() - 2, out.end()), (bytes{0x1B, '@'}));
}

INSTANTIATE_TEST_SUITE_P(screens, epson_layout,
                         ::testing::Values(epson_case{"vga", 639, 479, 0x80, 2, 60, 1298},
                                           epson_case{"ega", 639, 349, 0x80, 2, 44, 1298},   // last band past row 349
                                           epson_case{"herc", 719, 347, 208, 2, 44, 1458},
                                           epson_case{"vga", 511, 479, 0x00, 2, 60, 1042}),   // nL is 0
                         [](const ::testing::TestParamInfo<epson_case>& p) {
                             // gtest needs a distinct name for each case and vga appears twice, so
                             // the last column is added: vga_639 and vga_511.
                             return std::string(p.param.video) + "_" + std::to_string(p.param.last_column);
                         });

// row_bytes counts whole groups of eight columns, so last_column 100 gives 101 / 8 = 12, and
// row_header must carry the same count as three digits.
struct laserjet_case {
    const char* video;
    int last_column, last_row;
    const char* row_header;
    int row_bytes;
};

class laserjet_layout : public print_test, public ::testing::WithParamInterface<laserjet_case> {};

TEST_P(laserjet_layout, rows_headers_and_sizes) {
    const laserjet_case& c = GetParam();
    open_graphics(c.video);
    draw_chart_like_screen();
    settings.printer = 1;
    ASSERT_TRUE(print_screen(static_cast<std::int16_t>(c.last_column), static_cast<std::int16_t>(c.last_row)));
    const bytes& out = printer_recorder.bytes;
    const bytes start = text_bytes("\033*t150R\033*r0A"), end = text_bytes("\033*rB\r\n\r\n");
    const std::size_t row_size = 7 + static_cast<std::size_t>(c.row_bytes);
    // For vga at 639 x 479 this is 12 + 480 * 87 + 8 = 41780 bytes. The 12 and 8 used as offsets
    // below are the lengths of start and end.
    ASSERT_EQ(out.size(), start.size() + (c.last_row + 1) * row_size + end.size());
    EXPECT_EQ(bytes(out.begin(), out.begin() + 12), start);
    for (int y = 0; y <= c.last_row; ++y) {
        const std::uint8_t* row = out.data() + 12 + y * row_size;
        ASSERT_EQ(std::string(row, row + 7), c.row_header) << "row " << y;
    }
    EXPECT_EQ(bytes(out.end() - 8, out.end()), end);
}

INSTANTIATE_TEST_SUITE_P(screens, laserjet_layout,
                         ::testing::Values(laserjet_case{"vga", 639, 479, "\033*b080W", 80},
                                           laserjet_case{"ega", 639, 349, "\033*b080W", 80},
                                           laserjet_case{"herc", 719, 347, "\033*b090W", 90},
                                           laserjet_case{"cga", 639, 199, "\033*b080W", 80},
                                           laserjet_case{"vga", 100, 9, "\033*b012W", 12}),   // 5 columns dropped
                         [](const ::testing::TestParamInfo<laserjet_case>& p) {
                             return std::string(p.param.video) + "_" + std::to_string(p.param.last_column);
                         });

// Bits 0x01, 0x08 and 0x20 are faults and 0x80 means not busy; ready needs 0x80 set and no fault.
// So 0xFF fails on its faults although 0x80 is set, and 0x00 fails for want of 0x80. The dump has
// to agree with printer_ready in both languages.
TEST_F(print_test, status_test_masks_faults_then_needs_not_busy) {
    struct {
        unsigned status;
        bool ready;
    } cases[] = {
        {0x90, true},  {0x80, true},  {0xD0, true},    // selected or not, acknowledge: ready when not busy
        {0x10, false},                                 // busy
        {0x91, false}, {0x98, false}, {0xB0, false},   // time-out, I/O error, out of paper
        {0x00, false}, {0xFF, false},
    };
    open_graphics("vga");
    draw_chart_like_screen();
    for (int language = 0; language < 2; ++language) {
        settings.printer = language;
        for (const auto& c : cases) {
            // The recorder accumulates, so bytes left from an earlier ready case would fail the
            // empty checks below.
            printer_recorder.bytes.clear();
            printer_recorder.job_ends.clear();
            printer_recorder.status = c.status;
            EXPECT_EQ(printer_ready(), c.ready) << std::hex << c.status;
            EXPECT_EQ(print_screen(639, 479), c.ready) << std::hex << c.status;
            if (!c.ready) {
                EXPECT_TRUE(printer_recorder.bytes.empty()) << "a printer that is not ready is sent nothing";
                EXPECT_TRUE(printer_recorder.job_ends.empty());
            } else {
                EXPECT_FALSE(printer_recorder.bytes.empty());
            }
        }
    }
}

// The count alone decides the length: NUL bytes are sent like others, and a count of 0 or below
// sends nothing. What remains is the six bytes, then the first two again.
TEST_F(print_test, printer_send_sends_by_count) {
    const std::uint8_t data[] = {0x1B, 0x00, 0x4C, 0x00, 0x00, 0xFF};
    printer_send(data, 6);
    printer_send(data, 0);
    printer_send(data, -3);
    printer_send(data, 2);
    EXPECT_EQ(printer_recorder.bytes, (bytes{0x1B, 0x00, 0x4C, 0x00, 0x00, 0xFF, 0x1B, 0x00}));
}

// A language other than 0 or 1, or a negative last column or row, still counts as success:
// print_screen returns true, unlike for a printer that is not ready.
TEST_F(print_test, areas_that_print_nothing) {
    open_graphics("vga");
    draw_chart_like_screen();
    struct {
        int language, last_column, last_row;
    } cases[] = {{2, 639, 479}, {-1, 639, 479}, {0, -1, 479}, {1, 639, -1}};
    for (const auto& c : cases) {
        settings.printer = c.language;
        printer_recorder.bytes.clear();
        EXPECT_TRUE(print_screen(static_cast<std::int16_t>(c.last_column), static_cast<std::int16_t>(c.last_row)));
        EXPECT_TRUE(printer_recorder.bytes.empty()) << c.language << " " << c.last_column << " " << c.last_row;
    }
}

// With graphics closed imagesize is 0; the capture buffer is still a whole
// row, so the dump reads nothing past it and prints blank rows.
TEST_F(print_test, laserjet_dump_with_graphics_closed_prints_blank_rows) {
    settings.printer = 1;
    ASSERT_TRUE(print_screen(639, 1));
    // The parentheses matter: bytes(80, 0) is eighty zero bytes, while braces would make a vector
    // of the two values 80 and 0.
    bytes row = join({text_bytes("\033*b080W"), bytes(80, 0)});
    EXPECT_EQ(printer_recorder.bytes,
              join({text_bytes("\033*t150R\033*r0A"), row, row, text_bytes("\033*rB\r\n\r\n")}));
}

// The band buffer holds 748 columns: a wider area is cut there instead of
// overrunning it.
TEST_F(print_test, area_wider_than_the_band_buffer_is_cut_at_748_columns) {
    open_graphics("herc");
    draw_chart_like_screen();
    settings.printer = 0;
    ASSERT_TRUE(print_screen(800, 7));
    const bytes& out = printer_recorder.bytes;
    // Rows 0 to 7 make a single band, so the 801 columns asked for come out as 2 * 757 + 2 = 1516
    // bytes.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(2 * (747 + 10) + 2));
    // The header, after the three bytes of ESC A 0, must announce the cut count, 2 * 256 + 236 =
    // 748, or the printer would take later bytes as columns.
    EXPECT_EQ(bytes(out.begin() + 3, out.begin() + 7), (bytes{0x1B, 'L', 748 % 256, 748 / 256}));
}

// units_sent includes the unit after which Escape is read: on the Epson 'a', 'b', 27 uses one key
// per band and stops after 3 of 5. Without an Escape the whole area is sent.
struct key_case {
    int language;
    std::vector<int> keys;
    int units_sent;   // bands or rows
};

class keys_during_dump : public print_test, public ::testing::WithParamInterface<key_case> {};

// One waiting key is read after each band or row: Escape ends the dump with
// its closing sequence, any other key is dropped.
TEST_P(keys_during_dump, escape_ends_other_keys_are_swallowed) {
    const key_case& c = GetParam();
    open_graphics("vga");
    draw_chart_like_screen();
    for (int key : c.keys) console_push_key(key);
    settings.printer = c.language;
    ASSERT_TRUE(print_screen(63, 39));   // 5 bands, 40 rows
    const bytes& out = printer_recorder.bytes;
    if (c.language == 0) {
        const std::size_t band = 2 * (63 + 10);
        ASSERT_EQ(out.size(), c.units_sent * band + 2);
        EXPECT_EQ(bytes(out.end() - 2, out.end()), (bytes{0x1B, '@'}));
    } else {
        // A row is 7 header bytes and 64 / 8 = 8 data bytes, so three ordinary keys leave 12 + 40
        // * 15 + 8 = 620 bytes.
        const std::size_t row = 7 + 8;
        ASSERT_EQ(out.size(), 12 + c.units_sent * row + 8);
        EXPECT_EQ(bytes(out.end() - 8, out.end()), text_bytes("\033*rB\r\n\r\n"));
    }
    EXPECT_EQ(printer_recorder.job_ends, std::vector<std::size_t>{out.size()});
    EXPECT_FALSE(console_key_waiting()) << "every key typed during the dump is read";
}

INSTANTIATE_TEST_SUITE_P(
    keys, keys_during_dump,
    ::testing::Values(key_case{0, {27}, 1}, key_case{0, {'x'}, 5}, key_case{0, {'a', 'b', 27}, 3},
                      key_case{0, {0, 59, 27}, 3},   // an extended key is two keys, both dropped
                      key_case{1, {27}, 1}, key_case{1, {'a', 27}, 2}, key_case{1, {'q', 'r', 's'}, 40}),
    [](const ::testing::TestParamInfo<key_case>& p) {
        std::string name = p.param.language ? "laserjet" : "epson";
        for (int key : p.param.keys) name += "_" + std::to_string(key);
        return name;
    });

// A keyboard break abandons the dump where it is; what was sent is still
// ended as a job, so it does not wait to be joined to the next printout.
TEST_F(print_test, keyboard_break_during_a_dump_still_ends_its_job) {
    open_graphics("vga");
    draw_chart_like_screen();
    settings.printer = 0;
    ctrlbrk([] { throw keyboard_break{}; });
    // The break is already pending when the dump starts and is acted on after the first band; the
    // handler's exception then passes out through print_screen.
    break_raise();
    EXPECT_THROW(print_screen(639, 479), keyboard_break);
    ctrlbrk(nullptr);
    break_clear();
    // A full band is 2 * (640 + 9) = 1298 bytes, so no closing ESC @ was sent after it.
    EXPECT_EQ(printer_recorder.bytes.size(), 1298u) << "one band, then the break";
    EXPECT_EQ(printer_recorder.job_ends, std::vector<std::size_t>{1298u});
}

TEST_F(print_test, capture_buffer_that_cannot_be_had_is_a_fatal_stop) {
    scratch_dir dir;
    const std::string out_path = (dir.path / "stdout.txt").string();
    open_graphics("vga");
    settings.printer = 1;
    printer_module.allocate = [](std::size_t) -> void* { return nullptr; };
    // EXPECT_EXIT runs the block in a child process and matches only its standard error, so the
    // message on standard output goes through a file that is read afterwards. If the redirection
    // fails, abort ends the child without exit code 1 and the test fails.
    EXPECT_EXIT(
        {
            if (!std::freopen(out_path.c_str(), "w", stdout)) std::abort();
            // Runs with the exit actions, before the message: graphics must be closed by then.
            at_program_exit([] { std::fprintf(stderr, "graphics open: %d\n", graphics_is_open() ? 1 : 0); });
            print_screen(639, 479);
        },
        ::testing::ExitedWithCode(1), "graphics open: 0");
    std::ifstream in(out_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Fatal error in memory allocation\nFile: VELKPRT, line: 95");
}

}  // namespace
