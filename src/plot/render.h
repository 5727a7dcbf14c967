// The trace renderer: one item of a log file drawn onto the chart, read line
// by line from the item's offset. Each sample becomes one segment from its
// channel's last point; header lines open channels and queue their labels,
// end lines close them, and the item ends when no channel is open. The page
// is full at x 400; then the page prompt (interactive) or a return (batch).
//
// Also the page prompt under the chart: "P(rint), " + prompt_text, and
// ", M(ore)" when the item runs on.
//
// Thread: the program thread only.
#pragma once

#include <cstdio>

struct render_record {
    // Filled by the browser for every item, read only by page_prompt:
    char key_list[10] = "";      // keys the browser acts on, lower case, besides p and m (Escape is 27)
    char prompt_text[80] = "";   // what the prompt offers after "P(rint), "
    // The pen for the trace segments: world_moveto and world_lineto unless a
    // test records the segments through its own pair.
    void (*moveto)(float x, float y) = nullptr;
    void (*lineto)(float x, float y) = nullptr;
};
extern render_record render;

// Back to the program-start state (tests).
void render_reset();

// Draws the item whose lines start at the file's current position, with
// `item_number` in its caption. Returns, interactive (batch 0): the key
// page_prompt returned at the item's end, or at a full page when it was not
// "m" (so never "m" or "p"); batch: 0 after the caption of the item's end or
// of its first full page, without a prompt. Returns 0 in both modes when the
// file ends before the item does; the chart then stays without a caption.
// A fifth label waiting on one channel ends the program ("Too many header
// lines", exit code 1).
int render_item(std::FILE* file, int item_number, int batch);

// Draws a waiting label of channel c at the current x, stacked in the
// channel's next row above its band's lower edge and kept inside the chart's
// right edge; its box is cleared first. One trailing blank is removed from
// the stored text itself.
void draw_label(char* text, int channel);

bool any_channel_active();
// The first slot 0..3 of the channel whose countdown is 0, or -1.
int free_label_slot(int channel);

// Shows the prompt and reads keys until one is accepted: "p", a key of
// key_list, and "m" when `more`. Upper-case letters count as lower-case. P
// prints the screen (prompt cleared, caption redrawn) or says "Printer not
// ready", then asks again. Returns the key, lower-cased, never "p"; the
// colour is max_colour again.
int page_prompt(int item_number, bool more);
