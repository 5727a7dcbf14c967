// Graphics stand-in: the text runs and long straight lines on the screen,
// kept beside the pixels for displays that show the screen in character
// cells (graphics_marks).
#include <algorithm>
#include <cstring>

#include "platform/graphics.h"
#include "platform/graphics_state.h"

namespace {

// The run covers left to left + width - 1, while right and bottom are inclusive: a run at 0 of
// width 16 meets a box starting at 15 but not one starting at 16.
bool boxes_overlap(const graphics_text_run& run, int left, int top, int right, int bottom) {
    return run.left <= right && left < run.left + run.width && run.top <= bottom && top < run.top + run.height;
}

}  // namespace

void graphics_clear_marks() {
    graphics.text_run_count = 0;
    graphics.rule_count = 0;
}

// Compacts in place, keeping drawing order; kept never passes i, so no unread run is overwritten.
void graphics_overdraw_text_runs(int left, int top, int right, int bottom) {
    int kept = 0;
    for (int i = 0; i < graphics.text_run_count; ++i)
        if (!boxes_overlap(graphics.text_runs[i], left, top, right, bottom))
            graphics.text_runs[kept++] = graphics.text_runs[i];
    graphics.text_run_count = kept;
}

void graphics_add_text_run(const graphics_text_run& run) {
    if (run.width <= 0 || run.height <= 0 || !run.text[0]) return;
    // Must precede the append, or the new run would remove itself; it may also free a slot in a
    // full list.
    graphics_overdraw_text_runs(run.left, run.top, run.left + run.width - 1, run.top + run.height - 1);
    if (graphics.text_run_count < graphics_max_marks) graphics.text_runs[graphics.text_run_count++] = run;
}

void graphics_add_line(int x1, int y1, int x2, int y2, int colour, unsigned pattern) {
    if (x1 != x2 && y1 != y2) return;
    // One coordinate pair is equal here, so ordering each axis separately leaves the line
    // unchanged.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Both ends count: 0 to 63 is 64 pixels and is kept, 0 to 62 is not.
    if (x2 - x1 + 1 < graphics_rule_least && y2 - y1 + 1 < graphics_rule_least) return;
    if (graphics.rule_count >= graphics_max_marks) return;
    graphics_rule& rule = graphics.rules[graphics.rule_count++];
    rule = graphics_rule{x1, y1, x2, y2, colour, pattern & 0xFFFF};
}

graphics_marks_view graphics_marks() {
    graphics_marks_view view;
    // When closed, counts are zero and pointers null; otherwise the pointers reach into the live
    // record, which later drawing changes.
    if (!graphics.open) return view;
    view.text_run_count = graphics.text_run_count;
    view.text_runs = graphics.text_runs;
    view.rule_count = graphics.rule_count;
    view.rules = graphics.rules;
    return view;
}
