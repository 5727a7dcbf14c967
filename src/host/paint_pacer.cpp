/*
 * Times repaints by comparing the caller's clock with two stamps in the pacer, the last paint and
 * the first unpainted change.
 */
#include "host/paint_pacer.h"

void paint_changed(paint_pacer& pacer, long now_us) {
    // Keeps the first change's time; restarting it would let steady output put off paint_behind
    // indefinitely.
    if (pacer.behind) return;
    pacer.behind = true;
    pacer.behind_since_us = now_us;
}

bool paint_due(const paint_pacer& pacer, long now_us) {
    return !pacer.painted_once || now_us - pacer.last_paint_us >= paint_frame_us;
}

bool paint_behind(const paint_pacer& pacer, long now_us) {
    return pacer.behind && now_us - pacer.behind_since_us >= paint_frame_us && paint_due(pacer, now_us);
}

void paint_done(paint_pacer& pacer, long now_us) {
    pacer.last_paint_us = now_us;
    pacer.painted_once = true;
    pacer.behind = false;
}

int paint_wait_ms(const paint_pacer& pacer, long now_us) {
    if (paint_due(pacer, now_us)) return 0;
    long left_us = pacer.last_paint_us + paint_frame_us - now_us;
    // 16666 us left gives 17 ms; 16 would wake before paint_due holds.
    return static_cast<int>((left_us + 999) / 1000);
}
