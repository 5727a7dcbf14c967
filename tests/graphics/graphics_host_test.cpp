// The graphics host with a display that counts what it is asked: shown and
// hidden with the graphics screen, presented at a modest rate while the
// program draws (never per line) and once more when it waits for a key.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "graphics_fixture.h"
#include "host/display.h"
#include "host/graphics_host.h"

namespace {

struct display_calls {
    int shows = 0, hides = 0, closes = 0, presents = 0, status = 0;
};
display_calls calls;

display_backend counting_display() {
    display_backend d;
    d.name = "counting";
    d.show = [] { ++calls.shows; };
    d.hide = [](bool closing) { ++(closing ? calls.closes : calls.hides); };
    d.present = [] { ++calls.presents; };
    d.status_changed = [] { ++calls.status; };
    d.present_interval_ms = 30;
    return d;
}

TEST(GraphicsHost, PresentsAtAModestRateAndOnKeyWaits) {
    static const display_backend display = counting_display();
    calls = {};
    graphics_reset();
    graphics_host_start_with(display, nullptr);
    open_graphics("vga");
    EXPECT_EQ(calls.shows, 1);

    // 60 ms of drawing, line after line: about two presents, not thousands.
    const auto start = std::chrono::steady_clock::now();
    int lines = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(60)) {
        line(0, lines % 480, 639, 479 - lines % 480);
        ++lines;
    }
    EXPECT_GT(lines, 100);
    EXPECT_GE(calls.presents, 1);
    EXPECT_LE(calls.presents, 4);

    const int before = calls.presents;
    graphics_host_before_key_wait();   // the last lines show before the wait
    EXPECT_EQ(calls.presents, before + 1);
    graphics_host_before_key_wait();   // nothing new: no second present
    EXPECT_EQ(calls.presents, before + 1);

    graphics_set_status_text("printing 1 of 4");
    EXPECT_EQ(calls.status, 1);
    restorecrtmode();
    EXPECT_EQ(calls.hides, 1);
    graphics_host_before_key_wait();
    EXPECT_EQ(calls.presents, before + 1);   // the text screen is up
    setgraphmode(getgraphmode());
    EXPECT_EQ(calls.shows, 2);
    closegraph();
    EXPECT_EQ(calls.closes, 1);
    graphics_host_stop();
    graphics_set_status_text(nullptr);
}

}  // namespace
