// The terminal's painting while the console changes: at most one paint a
// frame, and a change put off is painted once the frame has passed. The
// clock is the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "host/paint_pacer.h"

namespace {

// A painter as the terminal's wait loop runs it: on each change it paints
// when due, else it sleeps until paint_wait_ms says and paints then. Returns
// the times of the paints and whether the last change was painted.
struct painted {
    std::vector<long> at_us;
    long last_change_painted_at_us = -1;
};

painted run_changes(const std::vector<long>& change_us) {
    paint_pacer pacer;
    painted out;
    bool pending = false;
    long wake_us = -1;
    std::size_t next = 0;
    for (long now = 0; now <= change_us.back() + 100000; now += 100) {
        bool changed = false;
        while (next < change_us.size() && change_us[next] <= now) {
            changed = true;
            ++next;
        }
        if (changed) pending = true;
        if (pending && (changed || now >= wake_us)) {
            if (paint_due(pacer, now)) {
                paint_done(pacer, now);
                out.at_us.push_back(now);
                pending = false;
                if (next == change_us.size()) out.last_change_painted_at_us = now;
            } else {
                int wait = paint_wait_ms(pacer, now);
                EXPECT_GT(wait, 0) << "a put-off paint must not spin";
                wake_us = now + wait * 1000L;
            }
        }
    }
    return out;
}

TEST(paint_pacer, a_change_every_millisecond_paints_about_sixty_times_a_second_and_ends_on_the_last) {
    std::vector<long> changes;
    for (long t = 1000; t <= 1000000; t += 1000) changes.push_back(t);
    painted p = run_changes(changes);
    EXPECT_LE(p.at_us.size(), 61u);
    EXPECT_GE(p.at_us.size(), 50u);
    for (std::size_t i = 1; i < p.at_us.size(); ++i) EXPECT_GE(p.at_us[i] - p.at_us[i - 1], paint_frame_us);
    ASSERT_GE(p.last_change_painted_at_us, changes.back());
    EXPECT_LE(p.last_change_painted_at_us - changes.back(), paint_frame_us + 1000);
}

TEST(paint_pacer, a_change_after_a_quiet_spell_is_painted_at_once) {
    painted p = run_changes({5000, 300000, 300500});
    ASSERT_EQ(p.at_us.size(), 3u);
    EXPECT_EQ(p.at_us[0], 5000);
    EXPECT_EQ(p.at_us[1], 300000);
    // The third change came within the frame: put off, not dropped.
    EXPECT_GE(p.at_us[2], 300000 + paint_frame_us);
    EXPECT_LE(p.at_us[2], 300000 + paint_frame_us + 1000);
}

TEST(paint_pacer, the_wait_for_a_put_off_paint_is_rounded_up) {
    paint_pacer pacer;
    EXPECT_TRUE(paint_due(pacer, 0));   // never painted
    paint_done(pacer, 1000000);
    EXPECT_FALSE(paint_due(pacer, 1000000 + paint_frame_us - 1));
    EXPECT_EQ(paint_wait_ms(pacer, 1000000 + paint_frame_us - 1), 1);
    EXPECT_EQ(paint_wait_ms(pacer, 1000000), (paint_frame_us + 999) / 1000);
    EXPECT_TRUE(paint_due(pacer, 1000000 + paint_frame_us));
    EXPECT_EQ(paint_wait_ms(pacer, 1000000 + paint_frame_us), 0);
}

}  // namespace
