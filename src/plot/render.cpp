#include "plot/render.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "logging/counter_record.h"
#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/program_exit.h"
#include "plot/chart.h"
#include "plot/world.h"
#include "print/printer.h"

render_record render;

void render_reset() { render = render_record{}; }

bool any_channel_active() {
    for (bool active : plot.channel_active)
        if (active) return true;
    return false;
}

int free_label_slot(int channel) {
    for (int slot = 0; slot < label_slots; ++slot)
        if (plot.label_countdown[channel][slot] == 0) return slot;
    return -1;
}

namespace {

// Samples of its own channel a header's label waits before it is drawn,
// so that it lands 180 chart units into the item.
constexpr int label_delay = 180;

void trace_moveto(float x, float y) { (render.moveto ? render.moveto : world_moveto)(x, y); }
void trace_lineto(float x, float y) { (render.lineto ? render.lineto : world_lineto)(x, y); }

}  // namespace

void draw_label(char* text, int channel) {
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == ' ') text[length - 1] = '\0';
    // A label wider than the chart is cut at its end until it fits.
    const int chart_width = plot.chart_right - plot.chart_left;
    while (text[0] != '\0' && textwidth(text) > chart_width) text[std::strlen(text) - 1] = '\0';
    const int w = textwidth(text), h = textheight(text);

    std::int16_t sx, sy;
    world_to_screen(plot.plot_x, channel_base[channel] - 127, sx, sy);
    if (sx + w > plot.chart_right) sx = static_cast<std::int16_t>(plot.chart_right - w);

    const int d = plot.label_stack[channel] * (h + 2);
    plot.label_stack[channel] = static_cast<std::int16_t>((plot.label_stack[channel] + 1) % label_slots);

    setfillstyle(EMPTY_FILL, 0);
    bar(sx, sy - h - 2 - d, sx + w, sy - d);
    screen_moveto(sx, static_cast<std::int16_t>(sy - d));
    outtext(text);
    trace_moveto(plot.plot_x, plot.channel_last_y[channel]);
}

namespace {

// A printout that failed, shown on the message row (where "Printer not
// ready" goes), cut to the frame.
void show_job_failure() {
    char text[128];
    if (!printer_take_job_failure(text, sizeof text)) return;
    const int row = message_row();
    setfillstyle(EMPTY_FILL, 0);
    bar(plot.screen_left + 1, row - textheight("P") + 1, plot.screen_right - 1, row);
    const int room = plot.screen_right - 1 - plot.chart_left;
    while (text[0] != '\0' && textwidth(text) > room) text[std::strlen(text) - 1] = '\0';
    screen_moveto(plot.chart_left, static_cast<std::int16_t>(row));
    outtext(text);
}

// The next key at the prompt. The end of a printout may be learnt while the
// prompt waits: a failure is shown as soon as it is reported.
int prompt_key() {
    for (;;) {
        show_job_failure();
        int key = getch_until(printer_job_failure_waiting);
        if (key >= 0) return key;
    }
}

}  // namespace

int page_prompt(int item_number, bool more) {
    const int h = textheight("P");
    for (;;) {
        const int row = prompt_row();
        screen_moveto(plot.chart_left, static_cast<std::int16_t>(row));
        outtext("P(rint), ");
        outtext(render.prompt_text);
        if (more) outtext(", M(ore)");

        int key;
        for (;;) {
            // An extended key's leading 0 is passed over; its scan code is
            // then read as a key of its own.
            key = std::tolower(prompt_key());
            if (key == 'p') break;
            if (more && key == 'm') break;
            if (key != 0 && std::strchr(render.key_list, key)) break;
        }
        if (key != 'p') {
            setcolor(plot.max_colour);
            return key;
        }
        if (printer_ready()) {
            // Clear from the prompt row down to the frame, so that the
            // printout holds the chart and its caption without the prompt.
            setfillstyle(EMPTY_FILL, 0);
            bar(plot.screen_left + 1, row - h, plot.screen_right - 1, plot.screen_bottom - 1);
            draw_caption(item_number);
            print_screen(plot.screen_right, plot.screen_bottom);
        } else {
            screen_moveto(plot.chart_left, static_cast<std::int16_t>(message_row()));
            outtext("Printer not ready");
        }
    }
}

namespace {

// What a header line does: opens its channel and queues its label.
void open_channel(const char* line, int rate) {
    int c = header_channel(line);
    if (c < 0) return;
    plot.channel_active[c] = true;
    int slot = free_label_slot(c);
    if (slot < 0) {
        closegraph();
        fatal_exit(1, stderr, "Too many header lines\n");
    }
    // The label is the line from position 2 on, cut to the slot's 34
    // characters (a header line may run to 79).
    std::snprintf(plot.channel_labels[c][slot], label_text_size, "%.*s", label_text_size - 1,
                  line + header_label_position);
    int delay = label_delay / rate;
    plot.label_countdown[c][slot] = static_cast<std::int16_t>(delay < 1 ? 1 : delay);
}

// One sample: the segment from the channel's last point to the new one, the
// moment rule, and the channel's waiting labels counted down.
void draw_sample(const counter_sample& sample, int rate) {
    const int c = sample.channel;
    plot.plot_y = channel_base[c] + static_cast<float>(sample.value);
    trace_moveto(plot.plot_x, plot.channel_last_y[c]);
    trace_lineto(plot.plot_x + static_cast<float>(rate), plot.plot_y);
    plot.channel_last_y[c] = plot.plot_y;
    // Channels of one moment come in increasing order; a channel not above
    // the one before starts the next moment. The advance follows the
    // drawing, so the moment's first channel lands on the new x.
    if (c <= plot.last_channel) plot.plot_x += static_cast<float>(rate);
    plot.last_channel = static_cast<std::int16_t>(c);
    for (int slot = 0; slot < label_slots; ++slot) {
        if (plot.label_countdown[c][slot] <= 0) continue;
        if (--plot.label_countdown[c][slot] == 0) draw_label(plot.channel_labels[c][slot], c);
    }
}

}  // namespace

int render_item(std::FILE* file, int item_number, int batch) {
    setgraphmode(getgraphmode());
    draw_chart(0);
    clear_label_countdowns();
    for (bool& active : plot.channel_active) active = false;
    const int rate = plot_sample_rate();

    auto reader = std::make_unique<log_reader>();
    log_reader_start(*reader, file);
    log_line_view view;
    char line[80];
    while (log_reader_next(*reader, view)) {
        copy_line_text(view, line, sizeof line);
        switch (counter_line_kind_of(line)) {
        case counter_header_line:
            open_channel(line, rate);
            break;
        case counter_end_line: {
            int c = end_channel(line);
            if (c < 0) break;
            plot.channel_active[c] = false;
            if (any_channel_active()) break;
            draw_caption(item_number);
            if (batch) return 0;
            return page_prompt(item_number, false);
        }
        case counter_data_line: {
            sample_cursor cursor = sample_cursor_of(line);
            counter_sample sample;
            while (next_sample(cursor, sample)) {
                draw_sample(sample, rate);
                if (plot.plot_x < chart_x_max) continue;
                draw_caption(item_number);
                if (batch) return 0;
                int key = page_prompt(item_number, true);
                if (key != 'm') return key;
                draw_chart(plot.plot_y);
            }
            break;
        }
        case counter_other_line:
            break;
        }
    }
    return 0;
}
