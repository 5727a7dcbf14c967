// The chart every item is drawn on, and the plot state that the chart, the
// trace renderer, the browser and batch printing share.
//
// World window x -20..420, y -682..682 over the whole screen; the chart
// proper is x 0..400, y -512..512, in four bands of 256 units, one per
// channel, centred on the base lines 384, 128, -128, -384. The margins hold
// the title above the chart and, below it (h the height of "P", each row the
// text's bottom): the x-axis labels at chart_bottom + h + 2, the page prompt
// at chart_bottom + 2 + 2h, "Printer not ready" at chart_bottom + 2 + 3h and
// the caption at chart_bottom + 2 + 4h.
//
// Thread: the program thread only.
#pragma once

#include <cstdint>

inline constexpr float channel_base[4] = {384, 128, -128, -384};
inline constexpr float chart_x_max = 400;       // the page is full at this x
inline constexpr int label_slots = 4;            // waiting labels per channel
inline constexpr int label_text_size = 35;       // with the NUL

struct plot_state_record {
    // Set by plot_begin: the viewport (whole screen) and the chart's corners.
    std::int16_t screen_left = 0, screen_top = 0, screen_right = 0, screen_bottom = 0;
    std::int16_t chart_left = 0, chart_right = 0;    // columns of chart x 0 and 400
    std::int16_t chart_top = 0, chart_bottom = 0;    // rows of chart y 512 and -512
    std::int16_t max_colour = 0;                     // getmaxcolor
    bool colour_display = false;                     // max_colour > 3: grid, title, caption in fixed colours

    // Drawing state; the renderer's, except where noted.
    float channel_last_y[4] = {384, 128, -128, -384};   // chart y of each channel's last point
    bool channel_active[4] = {};                          // opened by a header line, closed by an end line
    std::int16_t last_channel = 99;                       // channel of the last decoded sample; never reset
    float plot_x = 0;                                     // x of the current moment on the page
    float plot_y = 0;                                     // y of the last decoded sample
    std::int16_t label_countdown[4][label_slots] = {};    // samples left before the slot's label; 0 free
    char channel_labels[4][label_slots][label_text_size] = {};
    std::int16_t label_stack[4] = {};                     // next label row per channel on this page, 0..3
};
extern plot_state_record plot;

// Back to the program-start state (tests).
void plot_reset();

// The x step per moment: settings.samplerate, taken as 1 when it is below 1
// (a rate of 0 would never advance x and divides the label countdown).
int plot_sample_rate();

// Starts graphics, fixes the screen and chart geometry and the colours, sets
// the chart's world window, puts each channel's last y on its base line and
// empties the label slots. Once per plotting operation.
void plot_begin();

// Clears the screen and draws the empty chart: frame, 33 horizontal grid
// lines, 9 dashed verticals with their x labels, the title. Leaves text left
// and bottom justified at size 1, lines solid, the colour max_colour; then
// plot_x is 0, plot_y is y, label_stack is empty and (0, y) is the current
// world point.
void draw_chart(float y);

// "File: <log_name>  (<item_number> of <item_count>)" under the chart, in
// colour 12 on a colour display; cut to 79 characters (the name is cut, so
// that the numbers always show).
void draw_chart_caption(const char* log_name, int item_number, int item_count);
// The caption of the open log: settings.logfile and log_index.item_count.
void draw_caption(int item_number);

// Empties all sixteen label slots.
void clear_label_countdowns();

// The pixel rows under the chart, for the renderer's prompt (h = the height
// of "P" in the current text style).
int prompt_row();
int message_row();
