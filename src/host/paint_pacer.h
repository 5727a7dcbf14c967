// How often the terminal adapter paints the console while it changes: at
// most once a frame (about 60 a second). A change is never lost, only put
// off: when the program is about to wait, the screen is painted unless a
// paint ran less than a frame ago, and then the wait ends when the frame
// has passed; while output streams without a wait (or the program only
// polls for input), the screen is painted once it has been behind for a
// frame. So the terminal always catches up with the console's cells, a
// short burst of output shows as soon as the program waits, and a flood
// costs at most one paint a frame. The clock is passed in, so that tests
// replace it.
//
// Thread: the program thread.
#pragma once

constexpr long paint_frame_us = 1000000 / 60;

struct paint_pacer {
    long last_paint_us = 0;
    bool painted_once = false;
    long behind_since_us = 0;   // the first change not yet painted
    bool behind = false;
};

// The console has changed at `now_us` (monotonic microseconds) and the
// change is not painted yet.
void paint_changed(paint_pacer& pacer, long now_us);
// Whether the program, about to wait, may paint now: no paint within the
// last frame.
bool paint_due(const paint_pacer& pacer, long now_us);
// Whether output streaming without a wait should paint now: the screen has
// been behind for a frame.
bool paint_behind(const paint_pacer& pacer, long now_us);
// Record that a paint ran at `now_us`.
void paint_done(paint_pacer& pacer, long now_us);
// Milliseconds (rounded up) until a put-off paint may run, 0 when it may
// run now.
int paint_wait_ms(const paint_pacer& pacer, long now_us);
