#include "plot/render.h"

#include <cstring>
#include <memory>

#include "logging/counter_record.h"
#include "platform/graphics.h"
#include "plot/chart.h"
#include "plot/world.h"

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

// What a header line does: opens its channel and queues its label. False
// when the channel has no free label slot.
bool open_channel(const char* line, int rate) {
    int c = header_channel(line);
    if (c < 0) return true;
    plot.channel_active[c] = true;
    int slot = free_label_slot(c);
    if (slot < 0) return false;
    // The label is the line from position 2 on, cut to the slot's 34
    // characters (a header line may run to 79).
    std::snprintf(plot.channel_labels[c][slot], label_text_size, "%.*s", label_text_size - 1,
                  line + header_label_position);
    int delay = label_delay / rate;
    plot.label_countdown[c][slot] = static_cast<std::int16_t>(delay < 1 ? 1 : delay);
    return true;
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

void draw_page_caption(const item_page& page) {
    draw_chart_caption(page.log_name, page.item_number, page.item_count);
}

// The samples left in the data line under the cursor; true when the page
// filled up before they were all drawn.
bool draw_samples(item_drawing& drawing) {
    const int rate = drawing.page.sample_rate;
    counter_sample sample;
    while (next_sample(drawing.cursor, sample)) {
        draw_sample(sample, rate);
        if (plot.plot_x >= chart_x_max) return true;
    }
    drawing.in_data_line = false;
    return false;
}

// The item's lines from where the drawing stands, until a page ends.
render_end draw_on(item_drawing& drawing) {
    const item_page& page = drawing.page;
    if (drawing.in_data_line && draw_samples(drawing)) {
        draw_page_caption(page);
        return render_end::page_full;
    }
    log_line_view view;
    while (log_reader_next(*drawing.reader, view)) {
        char* line = drawing.line;
        copy_line_text(view, line, sizeof drawing.line);
        switch (counter_line_kind_of(line)) {
        case counter_header_line:
            if (!open_channel(line, page.sample_rate)) return render_end::too_many_labels;
            break;
        case counter_end_line: {
            int c = end_channel(line);
            if (c < 0) break;
            plot.channel_active[c] = false;
            if (any_channel_active()) break;
            draw_page_caption(page);
            return render_end::item_end;
        }
        case counter_data_line:
            drawing.cursor = sample_cursor_of(line);
            drawing.in_data_line = true;
            if (draw_samples(drawing)) {
                draw_page_caption(page);
                return render_end::page_full;
            }
            break;
        case counter_other_line:
            break;
        }
    }
    return render_end::file_end;
}

}  // namespace

render_end draw_item(item_drawing& drawing, std::FILE* file, const item_page& page) {
    setgraphmode(getgraphmode());
    draw_chart(0);
    clear_label_countdowns();
    for (bool& active : plot.channel_active) active = false;
    drawing.page = page;
    if (drawing.page.sample_rate < 1) drawing.page.sample_rate = 1;
    drawing.in_data_line = false;
    if (!drawing.reader) drawing.reader = std::make_unique<log_reader>();
    log_reader_start(*drawing.reader, file);
    return draw_on(drawing);
}

render_end draw_next_page(item_drawing& drawing) {
    draw_chart(plot.plot_y);
    return draw_on(drawing);
}
