// The graphics host with a display that counts what it is asked: shown and
// hidden with the graphics screen, presented at a modest rate while the
// program draws (never per line) and once more when it waits for a key.
#include <gtest/gtest.h>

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

// The host's clock, moved by the test.
long fake_ms = 0;
long fake_now_ms() { return fake_ms; }

TEST(GraphicsHost, PresentsAtAModestRateAndOnKeyWaits) {
    static const display_backend display = counting_display();
    calls = {};
    fake_ms = 0;
    graphics_host_set_clock(graphics_host_clock{fake_now_ms});
    graphics_reset();
    graphics_host_start_with(display, nullptr);
    open_graphics("vga");
    EXPECT_EQ(calls.shows, 1);

    // 65 ms of drawing, ten lines a millisecond: a present at 30 and at 60
    // ms, not one per line.
    int lines = 0;
    for (fake_ms = 1; fake_ms <= 65; ++fake_ms)
        for (int i = 0; i < 10; ++i, ++lines) line(0, lines % 480, 639, 479 - lines % 480);
    EXPECT_EQ(calls.presents, 2);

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
    graphics_host_set_clock({});
}

}  // namespace
