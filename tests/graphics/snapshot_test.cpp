// PNG snapshots: exact pixels and palette, numbering, and when they are taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "graphics_fixture.h"
#include "host/graphics_host.h"
#include "host/snapshot.h"
#include "png_reader.h"

namespace fs = std::filesystem;

namespace {

// This test program's own folder, removed when the program ends.
struct own_folder {
    fs::path path = fs::temp_directory_path() / ("velk-gfx-" + std::to_string(getpid()));
    ~own_folder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

fs::path fresh_folder(const char* name) {
    static const own_folder folder;
    fs::path p = folder.path / name;
    fs::remove_all(p);
    return p;
}

// The seed shifts only the line colours, never the geometry, so two seeds give different pixels
// along the same lines.
void draw_something(int seed) {
    for (int i = 0; i < 40; ++i) {
        setcolor(i + seed);
        line(i * 7 % 600, i * 13 % 300, 639 - i * 11 % 500, 479 - i * 5 % 400);
    }
    setcolor(14);
    outtextxy(10, 10, "Halverin");
}

TEST(Snapshot, PngHoldsTheExactPixelsAndPalette) {
    for (const char* video : {"vga", "ega", "cga", "mcga", "herc"}) {
        open_graphics(video);
        draw_something(3);
        const fs::path file = fresh_folder(video) / "shot.png";
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(snapshot_write_png(file.c_str(), graphics_framebuffer())) << video;
        const png_readback png = read_palette_png(file.c_str());
        ASSERT_TRUE(png.ok) << video;
        const framebuffer_view fb = graphics_framebuffer();
        EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(png.width, fb.width);
        EXPECT_EQ(png.height, fb.height);
        // Sixteen colours need 4 bits per index; the other modes must pack to 1 bit.
        EXPECT_EQ(png.bit_depth, fb.colours == 16 ? 4 : 1) << video;
        ASSERT_EQ(png.palette.size(), static_cast<std::size_t>(fb.colours));
        EXPECT_EQ(png.palette[0], 0x000000u);
        EXPECT_EQ(png.palette.back(), 0xFFFFFFu);
        if (fb.colours == 16) {
            EXPECT_EQ(png.palette[9], 0x5555FFu);
            EXPECT_EQ(png.palette[12], 0xFF5555u);
            EXPECT_EQ(png.palette[14], 0xFFFF55u);
        }
        std::size_t differing = 0;
        // Both sides hold one index per pixel in row order, so a single running subscript compares
        // them.
        for (std::size_t i = 0; i < png.pixels.size(); ++i) differing += png.pixels[i] != fb.pixels[i];
        EXPECT_EQ(differing, 0u) << video;
    }
}

TEST(Snapshot, UnwritableFileIsRefused) {
    open_graphics("vga");
    EXPECT_FALSE(snapshot_write_png("/nonexistent-dir/x/shot.png", graphics_framebuffer()));
    // Here the view is at fault, not the path: a default one has no picture to write.
    EXPECT_FALSE(snapshot_write_png("/tmp/never.png", framebuffer_view{}));
}

// The key-wait action through the host: numbered files, one per changed
// screen, none while the text screen is up; numbering continues after the
// files already in the folder.
TEST(Snapshot, TakenOnKeyWaitWithGraphicsShownNumberedInOrder) {
    // Neither "numbered" nor "sub" exists at this point, so the host has to create both levels.
    const fs::path folder = fresh_folder("numbered") / "sub";
    graphics_reset();
    graphics_host_start("none", folder.c_str());
    EXPECT_TRUE(fs::is_directory(folder));   // created when missing

    graphics_host_before_key_wait();   // graphics closed: nothing
    open_graphics("vga");
    draw_something(1);
    graphics_host_before_key_wait();
    graphics_host_before_key_wait();   // unchanged screen: no second copy
    draw_something(2);
    graphics_host_before_key_wait();
    restorecrtmode();
    graphics_host_before_key_wait();   // text screen up: none
    // Setting the current mode again brings graphics back with a blank screen, which differs from
    // the last picture saved and so earns a third file.
    setgraphmode(getgraphmode());
    graphics_host_before_key_wait();   // the cleared screen
    EXPECT_TRUE(fs::exists(folder / "0001.png"));
    EXPECT_TRUE(fs::exists(folder / "0002.png"));
    EXPECT_TRUE(fs::exists(folder / "0003.png"));
    EXPECT_FALSE(fs::exists(folder / "0004.png"));
    const png_readback cleared = read_palette_png((folder / "0003.png").c_str());
    ASSERT_TRUE(cleared.ok);
    // Every one of the 307200 pixels must be index 0, which proves that 0003 holds the cleared
    // screen and not the drawing before it.
    EXPECT_EQ(std::count(cleared.pixels.begin(), cleared.pixels.end(), 0), 640 * 480);
    graphics_host_stop();
    closegraph();

    // A second run into the same folder goes on from 0004.
    graphics_host_start("none", folder.c_str());
    EXPECT_EQ(snapshot_next_number(), 4);
    open_graphics("cga");
    graphics_host_before_key_wait();
    EXPECT_TRUE(fs::exists(folder / "0004.png"));
    graphics_host_stop();
    snapshot_configure(nullptr);
    // The parent goes too, as "sub" is only the inner folder.
    fs::remove_all(folder.parent_path());
}

}  // namespace
