// The trace renderer: one item of a log file drawn onto the chart, read line
// by line from the item's offset. Each sample becomes one segment from its
// channel's last point; header lines open channels and queue their labels,
// end lines close them, and the item ends when no channel is open. The page
// is full at x 400.
//
// The engine (draw_item, draw_next_page) draws onto the graphics screen and
// says how a page ended; it asks nothing and reads no key. The page prompt
// and render_item, which runs the engine with the prompt, are the browser's
// side (page_prompt.h).
//
// Thread: the program thread only (the graphics screen is the program's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "logging/counter_record.h"

// What the printer offers the page prompt's P: the printer module's
// printer_ready and print_screen, given by whoever runs the browser. With
// `ready` null the printer is never ready.
struct screen_printer {
    bool (*ready)() = nullptr;
    bool (*print)(std::int16_t last_column, std::int16_t last_row) = nullptr;
};

struct render_record {
    // Filled by the browser for every item, read only by page_prompt:
    char key_list[10] = "";      // keys the browser acts on, lower case, besides p and m (Escape is 27)
    char prompt_text[80] = "";   // what the prompt offers after "P(rint), "
    screen_printer printer;      // for P, set by browse_log
    // The pen for the trace segments: world_moveto and world_lineto unless a
    // test records the segments through its own pair.
    void (*moveto)(float x, float y) = nullptr;
    void (*lineto)(float x, float y) = nullptr;
};
extern render_record render;

// Back to the program-start state (tests).
void render_reset();

// ---- The engine. ----

// How a page of an item ended: the item's end (its last channel closed),
// a full page (the item goes on: draw_next_page), the file's end inside the
// item, or a fifth label waiting on one channel (the drawing stops there;
// the program's dialogs end the program: "Too many header lines"). The
// caption is drawn at an item's end and at a full page only.
enum class render_end { item_end, page_full, file_end, too_many_labels };

// What the chart of an item shows besides its traces.
struct item_page {
    const char* log_name = "";   // in the caption
    int item_number = 1;
    int item_count = 1;
    int sample_rate = 1;         // chart units per sample, 1 to 4
};

// An item being drawn: its lines and how far the drawing has come. It
// refers into itself while an item is drawn, so it stays where it is.
struct item_drawing {
    std::unique_ptr<log_reader> reader;
    item_page page;
    char line[80] = "";
    sample_cursor cursor;
    bool in_data_line = false;   // the cursor's samples are not all drawn
};

// Draws the item whose lines start at the file's current position on a new
// chart, up to its end, a full page, the file's end or too many labels.
render_end draw_item(item_drawing& drawing, std::FILE* file, const item_page& page);
// After a full page: a new chart from the last point on, and on as above.
render_end draw_next_page(item_drawing& drawing);

// Draws a waiting label of channel c at the current x, stacked in the
// channel's next row above its band's lower edge and kept inside the chart's
// right edge; its box is cleared first. One trailing blank is removed from
// the stored text itself.
void draw_label(char* text, int channel);

bool any_channel_active();
// The first slot 0..3 of the channel whose countdown is 0, or -1.
int free_label_slot(int channel);
