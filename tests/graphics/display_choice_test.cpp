// The display that VELK_DISPLAY=auto picks for each place: a table of
// environments, and the real start-up on a console whose DRM device cannot
// be opened (this machine has none), which falls back without failing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "graphics_fixture.h"
#include "host/display_choice.h"
#include "host/graphics_host.h"

namespace {

TEST(DisplayChoice, TableOfPlaces) {
    struct {
        const char* place;
        display_place given;
        window_route window;
        bool ask_sixel;
        text_cells cells;
    } cases[] = {
        {"X11 or Wayland desktop, xterm", {true, false, false, true, "xterm-256color"}, window_route::desktop, true, text_cells::braille},
        {"desktop started from a virtual console", {true, true, true, true, "linux"}, window_route::desktop, true, text_cells::strokes},
        {"virtual console with a DRM device", {false, true, true, true, "linux"}, window_route::kmsdrm, true, text_cells::strokes},
        {"virtual console without a DRM device", {false, true, false, true, "linux"}, window_route::none, true, text_cells::strokes},
        {"SSH session, a DRM device on the machine", {false, false, true, true, "xterm-256color"}, window_route::none, true, text_cells::braille},
        {"tmux over SSH", {false, false, false, true, "tmux-256color"}, window_route::none, true, text_cells::braille},
        {"no terminal, no desktop (a service without a tty)", {false, false, false, false, nullptr}, window_route::none, false, text_cells::braille},
    };
    for (const auto& c : cases) {
        const display_choice choice = choose_display(c.given);
        EXPECT_EQ(choice.window, c.window) << c.place;
        EXPECT_EQ(choice.ask_sixel, c.ask_sixel) << c.place;
        EXPECT_EQ(choice.cells, c.cells) << c.place;
    }
}

struct saved_environment {
    std::string display, wayland;
    bool had_display = false, had_wayland = false;
    saved_environment() {
        if (const char* d = std::getenv("DISPLAY")) had_display = true, display = d;
        if (const char* w = std::getenv("WAYLAND_DISPLAY")) had_wayland = true, wayland = w;
    }
    ~saved_environment() {
        if (had_display) setenv("DISPLAY", display.c_str(), 1); else unsetenv("DISPLAY");
        if (had_wayland) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1); else unsetenv("WAYLAND_DISPLAY");
    }
};

TEST(DisplayChoice, PlaceIsReadFromTheEnvironmentAndTheChecks) {
    saved_environment saved;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    display_set_place_checks([] { return true; }, [] { return true; });
    display_place place = display_place_now();
    EXPECT_FALSE(place.desktop);
    EXPECT_TRUE(place.virtual_console);
    EXPECT_TRUE(place.drm_device);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    place = display_place_now();
    EXPECT_TRUE(place.desktop);
    EXPECT_FALSE(place.drm_device);   // not asked on a desktop
    setenv("WAYLAND_DISPLAY", "", 1);
    display_set_place_checks([] { return false; }, [] { return true; });
    place = display_place_now();
    EXPECT_FALSE(place.desktop);
    EXPECT_FALSE(place.drm_device);   // not asked off a virtual console
    display_set_place_checks(nullptr, nullptr);
}

// A virtual console whose DRM device the check claims but SDL cannot open:
// the start picks the next display (none here: no terminal) and graphics
// still open and draw.
TEST(DisplayChoice, KmsDrmThatCannotOpenFallsToTheNextDisplay) {
    saved_environment saved;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    display_set_place_checks([] { return true; }, [] { return true; });
    for (const char* wanted : {"auto", ""}) {
        graphics_reset();
        graphics_host_start(wanted, nullptr);
        EXPECT_STREQ(graphics_host_display_name(), "none") << wanted;
        open_graphics("vga");
        line(0, 0, 639, 479);
        EXPECT_EQ(getpixel(320, 240), 15u);
        closegraph();
        graphics_host_stop();
    }
    display_set_place_checks(nullptr, nullptr);
}

}  // namespace
