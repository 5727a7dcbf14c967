// How often the terminal adapter paints the console while it changes: at
// most once a frame (about 60 a second). A change that comes sooner after a
// paint is not lost: the paint is only put off until the frame has passed,
// and the wait loop wakes for it, so the terminal always catches up with
// the console's cells. The clock is passed in, so that tests replace it.
//
// Thread: the program thread.
#pragma once

constexpr long paint_frame_us = 1000000 / 60;

struct paint_pacer {
    long last_paint_us = 0;
    bool painted_once = false;
};

// Whether a paint of a changed screen may run at `now_us` (monotonic
// microseconds); false puts it off.
bool paint_due(const paint_pacer& pacer, long now_us);
// Record that a paint ran at `now_us`.
void paint_done(paint_pacer& pacer, long now_us);
// Milliseconds (rounded up) until a put-off paint may run, 0 when it may
// run now.
int paint_wait_ms(const paint_pacer& pacer, long now_us);
