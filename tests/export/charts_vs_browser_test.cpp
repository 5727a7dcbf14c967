// velk-export charts against the browser itself: velk runs on a
// pseudo-terminal with the same velk-sim log on its command line and
// VELK_SNAPSHOT_DIR set; the test steps through the items with the keys a
// user would press (M for a further page, F or N for the next item) and
// every snapshot must equal the exported page of the same number, pixel for
// pixel, on the same adapter.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/png_reader.h"
#include "run_command.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string velk = std::string(VELK_BUILD_DIR) + "/velk";
const std::string velk_sim = std::string(VELK_BUILD_DIR) + "/velk-sim";
const std::string velk_export = std::string(VELK_BUILD_DIR) + "/velk-export";

struct page_file {
    int item = 0, page = 0;
    std::string path;
};

// The exported PNGs in their order: by item, then page.
std::vector<page_file> exported_pages(const std::string& dir) {
    std::vector<page_file> pages;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        page_file p;
        if (std::sscanf(f.path().filename().c_str(), "item-%d-page-%d.png", &p.item, &p.page) != 2) continue;
        p.path = f.path().string();
        pages.push_back(p);
    }
    std::sort(pages.begin(), pages.end(),
              [](const page_file& a, const page_file& b) { return a.item != b.item ? a.item < b.item : a.page < b.page; });
    return pages;
}

TEST(export_charts, every_page_equals_the_browsers_snapshot) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    ASSERT_EQ(std::system((velk_sim + " --quiet --file sim.log --items 7 --seed 5").c_str()), 0);
    // Item 1 is a real fish, so N from it walks the same items as --kind r.
    command_result items = run_command(velk_export + " items sim.log");
    ASSERT_NE(items.out.find("\r\n1,0,1,real,"), std::string::npos) << items.out;

    struct {
        const char* kind;
        const char* next_key;   // the browser's key for the next item of that kind
        const char* adapter;
    } cases[] = {{"a", "f", "vga"}, {"r", "n", "herc"}, {"a", "f", "cga"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " on " + c.adapter);
        const std::string out = here + "/out-" + c.kind + "-" + c.adapter;
        command_result exported = run_command(velk_export + " charts sim.log --kind " + c.kind + " --out " + out +
                                              " --adapter " + c.adapter);
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_NE(exported.err.find("chart 1 of"), std::string::npos) << "no progress on standard error";
        std::vector<page_file> pages = exported_pages(out);
        ASSERT_GE(pages.size(), 3u);
        struct stat pdf;
        ASSERT_EQ(::stat((out + "/charts.pdf").c_str(), &pdf), 0);
        EXPECT_GT(pdf.st_size, 1000);
        // A page count the PDF states of itself.
        const std::string pdf_text = read_whole_file(out + "/charts.pdf");
        EXPECT_NE(pdf_text.find("/Count " + std::to_string(pages.size())), std::string::npos);

        const std::string snaps = here + "/snaps-" + c.kind + "-" + c.adapter;
        std::filesystem::create_directory(snaps);
        pty_session s({velk, "sim.log"},
                      {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_LPT1=" + here + "/printout.prn",
                       std::string("VELK_VIDEO=") + c.adapter, "VELK_SNAPSHOT_DIR=" + snaps},
                      here);
        ASSERT_TRUE(s.wait_for_text("Press any key to continue")) << s.screen_text();
        for (std::size_t n = 0; n < pages.size(); ++n) {
            const char* key = n == 0 ? " " : pages[n].item == pages[n - 1].item ? "m" : c.next_key;
            s.send(key);
            ASSERT_TRUE(wait_for_file(s, snapshot(snaps, static_cast<int>(n) + 1))) << "page " << n + 1;
        }
        s.send("\x1b");
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
        s.send("8");
        ASSERT_TRUE(s.wait_for_text("(Y/N)"));
        s.send("y");
        EXPECT_EQ(s.wait_exit(), 0);

        for (std::size_t n = 0; n < pages.size(); ++n) {
            SCOPED_TRACE("item " + std::to_string(pages[n].item) + " page " + std::to_string(pages[n].page));
            png_readback browser = read_palette_png(snapshot(snaps, static_cast<int>(n) + 1).c_str());
            png_readback page = read_palette_png(pages[n].path.c_str());
            ASSERT_TRUE(browser.ok && page.ok);
            EXPECT_EQ(page.width, browser.width);
            EXPECT_EQ(page.height, browser.height);
            EXPECT_EQ(page.palette, browser.palette);
            EXPECT_TRUE(page.pixels == browser.pixels) << "the exported page differs from the browser's screen";
        }
        // No page more than the exporter wrote.
        EXPECT_FALSE(std::filesystem::exists(snapshot(snaps, static_cast<int>(pages.size()) + 1)));
    }
}

TEST(export_charts, from_and_count_choose_the_items) {
    scratch_dir dir;
    ASSERT_EQ(std::system((velk_sim + " --quiet --file sim.log --items 12 --seed 5").c_str()), 0);
    command_result r = run_command(velk_export + " charts sim.log --kind a --from 4 --count 3 --out out");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> items;
    for (const page_file& p : exported_pages("out"))
        if (items.empty() || items.back() != p.item) items.push_back(p.item);
    EXPECT_EQ(items, (std::vector<int>{4, 5, 6}));
    EXPECT_NE(r.err.find("chart 3 of 3 (log item 6 of 12)"), std::string::npos) << r.err;
}

}  // namespace
