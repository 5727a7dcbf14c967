#include "host/paint_pacer.h"

bool paint_due(const paint_pacer& pacer, long now_us) {
    return !pacer.painted_once || now_us - pacer.last_paint_us >= paint_frame_us;
}

void paint_done(paint_pacer& pacer, long now_us) {
    pacer.last_paint_us = now_us;
    pacer.painted_once = true;
}

int paint_wait_ms(const paint_pacer& pacer, long now_us) {
    if (paint_due(pacer, now_us)) return 0;
    long left_us = pacer.last_paint_us + paint_frame_us - now_us;
    return static_cast<int>((left_us + 999) / 1000);
}
