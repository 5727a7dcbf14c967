/*
 * Fixes where the chart lies on the screen, then draws the empty chart and the text around it.
 * plot_begin must run first: it stores the pixel corners and colour limits in the shared plot
 * state, and the drawing and row functions read them from there. Grid lines are placed in world
 * units, while title, prompt rows and caption are placed in pixels from those corners. The rows
 * below the chart also depend on the text style current at the call.
 */
#include "plot/chart.h"

#include <cstdio>
#include <cstring>

#include "platform/graphics.h"
#include "plot/log_index.h"
#include "plot/world.h"
#include "settings/settings.h"

plot_state_record plot;

void plot_reset() { plot = plot_state_record{}; }

int plot_sample_rate() { return settings.samplerate < 1 ? 1 : settings.samplerate; }

void clear_label_countdowns() {
    for (auto& channel : plot.label_countdown)
        for (auto& countdown : channel) countdown = 0;
}

void plot_begin() {
    world_init_graphics(plot.screen_left, plot.screen_top, plot.screen_right, plot.screen_bottom);
    plot.max_colour = static_cast<std::int16_t>(getmaxcolor());
    plot.colour_display = plot.max_colour > 3;
    // The window must be set before the two conversions below, which map chart corners through it
    // to pixels.
    world_set_window(-20, 420, -682, 682);
    world_to_screen(chart_x_max, 512, plot.chart_right, plot.chart_top);
    world_to_screen(0, -512, plot.chart_left, plot.chart_bottom);
    for (int c = 0; c < 4; ++c) plot.channel_last_y[c] = channel_base[c];
    clear_label_countdowns();
}

namespace {

// Colour numbers of the 16-colour palette.
constexpr int light_blue = 9;
constexpr int light_red = 12;
constexpr int yellow = 14;

// Without a colour display max_colour is at most 3, so the palette numbers 9, 12 and 14 would be
// out of range; everything is then drawn in max_colour.
int chart_colour(int colour) { return plot.colour_display ? colour : plot.max_colour; }

void draw_horizontal_grid() {
    // 33 lines 32 units apart: solid on the band edges (every 8th), centre
    // lines on the base lines (4 off a band edge), dotted between.
    for (int k = 0; k <= 32; ++k) {
        // For example k = 0 gives -512 and k = 8 gives -256, both band edges; k = 4 gives -384,
        // the lowest base line.
        float y = static_cast<float>(-512 + 32 * k);
        setcolor(chart_colour(light_blue));
        if (k % 8 == 0) {
            setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
            setcolor(chart_colour(yellow));
        } else if ((k + 4) % 8 == 0) {
            setlinestyle(CENTER_LINE, 0, NORM_WIDTH);
        } else {
            setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
        }
        world_moveto(0, y);
        world_lineto(chart_x_max, y);
    }
}

void draw_vertical_grid() {
    setlinestyle(DASHED_LINE, 0, NORM_WIDTH);
    settextjustify(CENTER_TEXT, BOTTOM_TEXT);
    setcolor(chart_colour(yellow));
    for (int x = 0; x <= 400; x += 50) {
        auto fx = static_cast<float>(x);
        world_moveto(fx, -512);
        world_lineto(fx, 512);
        char label[16];
        std::snprintf(label, sizeof label, "%3.1f", x / 100.0);
        // The line left the current point at the top, so it goes back to the foot before stepping
        // down in pixels. Text is bottom justified, hence the full text height plus a gap of 2.
        world_moveto(fx, -512);
        moverel(0, textheight(label) + 2);
        outtext(label);
    }
}

}  // namespace

void draw_chart(float y) {
    cleardevice();
    rectangle(plot.screen_left, plot.screen_top, plot.screen_right, plot.screen_bottom);
    draw_horizontal_grid();
    draw_vertical_grid();

    settextjustify(LEFT_TEXT, BOTTOM_TEXT);
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    screen_moveto(static_cast<std::int16_t>((plot.chart_left + plot.chart_right) / 2),
                  static_cast<std::int16_t>(plot.chart_top / 2));
    if (plot.colour_display) setcolor(light_blue);
    outtext("Halverin Tulsk fish counter");

    settextjustify(LEFT_TEXT, BOTTOM_TEXT);
    // Back to size 1 after the title's size 2: the rows under the chart are measured in the
    // current style.
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    setcolor(plot.max_colour);

    plot.plot_x = 0;
    plot.plot_y = y;
    for (auto& row : plot.label_stack) row = 0;
    world_moveto(plot.plot_x, plot.plot_y);
}

namespace {

int text_row_height() { return textheight("P"); }

}  // namespace

int prompt_row() { return plot.chart_bottom + 2 + 2 * text_row_height(); }
int message_row() { return plot.chart_bottom + 2 + 3 * text_row_height(); }

void draw_caption(int item_number) { draw_chart_caption(settings.logfile, item_number, log_index.item_count); }

void draw_chart_caption(const char* log_name, int item_number, int item_count) {
    screen_moveto(plot.chart_left, static_cast<std::int16_t>(plot.chart_bottom + 2 + 4 * text_row_height()));
    if (plot.colour_display) setcolor(light_red);
    // "File: %s  (%1d of %1d)" in at most 79 characters: a name too long
    // for that is cut, so that the item numbers always show.
    char counts[32];
    std::snprintf(counts, sizeof counts, "  (%1d of %1d)", item_number, item_count);
    char caption[80];
    // With item 3 of 12, counts takes 11 characters, leaving 79 - 6 - 11 = 62 for the name.
    const int room = static_cast<int>(sizeof caption - 1 - std::strlen("File: ") - std::strlen(counts));
    std::snprintf(caption, sizeof caption, "File: %.*s%s", room, log_name, counts);
    outtext(caption);
}
