// The terminal's painting while the console changes: at most one paint a
// frame, a change never left unpainted, and a short burst shown as soon as
// the program waits. The clock is the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "host/paint_pacer.h"

namespace {

// What the program does at a moment: output that changes the screen, or a
// wait for input (the terminal's wait loop).
struct event {
    long at_us;
    enum kind_t { change, wait } kind;
};

struct painted {
    std::vector<long> at_us;
    long last_change_painted_at_us = -1;
};

// Runs the events as the terminal adapter does: each change goes through
// output_progress's rule, each wait through the wait loop's, which sleeps
// until paint_wait_ms has passed when the paint is put off. Time moves in
// steps of 100 us.
painted run(const std::vector<event>& events) {
    paint_pacer pacer;
    painted out;
    bool pending = false;
    bool waiting = false;
    long wake_us = -1;
    std::size_t next = 0;
    auto paint = [&](long now) {
        paint_done(pacer, now);
        out.at_us.push_back(now);
        pending = false;
        if (next == events.size()) out.last_change_painted_at_us = now;
    };
    for (long now = 0; now <= events.back().at_us + 100000; now += 100) {
        while (next < events.size() && events[next].at_us <= now) {
            const event& e = events[next++];
            if (e.kind == event::change) {
                waiting = false;
                pending = true;
                paint_changed(pacer, now);
                if (paint_behind(pacer, now)) paint(now);
            } else {
                waiting = true;
                wake_us = now;
            }
        }
        if (next == events.size()) waiting = true;   // the program waits after the last event
        if (waiting && pending && now >= wake_us) {
            if (paint_due(pacer, now)) {
                paint(now);
            } else {
                int wait = paint_wait_ms(pacer, now);
                EXPECT_GT(wait, 0) << "a put-off paint must not spin";
                wake_us = now + wait * 1000L;
            }
        }
    }
    return out;
}

struct pacer_case {
    const char* name;
    std::vector<event> events;
    std::size_t fewest_paints, most_paints;
    long last_painted_within_us;   // after the last change
};

std::vector<event> flood(long from_us, long to_us, long every_us, bool wait_after_each) {
    std::vector<event> events;
    for (long t = from_us; t <= to_us; t += every_us) {
        events.push_back({t, event::change});
        if (wait_after_each) events.push_back({t + every_us / 2, event::wait});
    }
    return events;
}

const pacer_case pacer_cases[] = {
    // A reader that catches up with the counter and waits after every read.
    {"a_change_and_a_wait_every_millisecond", flood(1000, 1000000, 1000, true), 50, 61, paint_frame_us + 1000},
    // Output streaming for a second without a wait.
    {"output_streaming_without_a_wait", flood(1000, 1000000, 1000, false), 50, 61, paint_frame_us + 1000},
    // A line of a few bytes after a quiet spell shows when the program waits.
    {"a_short_burst_shows_when_the_program_waits",
     {{5000, event::change}, {5100, event::change}, {5200, event::change}, {5300, event::wait}}, 1, 1, 100},
};

class paint_pacing : public ::testing::TestWithParam<pacer_case> {};

TEST_P(paint_pacing, at_most_one_paint_a_frame_and_the_last_change_painted) {
    const pacer_case& c = GetParam();
    painted p = run(c.events);
    EXPECT_GE(p.at_us.size(), c.fewest_paints);
    EXPECT_LE(p.at_us.size(), c.most_paints);
    for (std::size_t i = 1; i < p.at_us.size(); ++i) EXPECT_GE(p.at_us[i] - p.at_us[i - 1], paint_frame_us);
    long last_change = 0;
    for (const event& e : c.events)
        if (e.kind == event::change) last_change = e.at_us;
    ASSERT_GE(p.last_change_painted_at_us, last_change) << "the last change was never painted";
    EXPECT_LE(p.last_change_painted_at_us - last_change, c.last_painted_within_us);
}

INSTANTIATE_TEST_SUITE_P(cases, paint_pacing, ::testing::ValuesIn(pacer_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A change within a frame of the last paint waits for the frame's end, and
// the wait the loop is given is rounded up, never 0 while put off.
TEST(paint_pacer, a_change_soon_after_a_paint_waits_for_the_frame) {
    painted p = run({{5000, event::change}, {5100, event::wait}, {9000, event::change}, {9100, event::wait}});
    ASSERT_EQ(p.at_us.size(), 2u);
    EXPECT_EQ(p.at_us[0], 5100);
    EXPECT_GE(p.at_us[1], 5100 + paint_frame_us);
    EXPECT_LE(p.at_us[1], 5100 + paint_frame_us + 1000);

    paint_pacer pacer;
    paint_done(pacer, 1000000);
    EXPECT_EQ(paint_wait_ms(pacer, 1000000 + paint_frame_us - 1), 1);
    EXPECT_EQ(paint_wait_ms(pacer, 1000000), (paint_frame_us + 999) / 1000);
    EXPECT_EQ(paint_wait_ms(pacer, 1000000 + paint_frame_us), 0);
}

}  // namespace
