// The browser's side of the renderer: the page prompt under the chart and
// render_item, which draws an item with the engine (render.h) and asks at
// each page's end.
//
// The prompt is "P(rint), " + render.prompt_text, and ", M(ore)" when the
// item runs on.
//
// Thread: the program thread only.
#pragma once

#include <cstdio>

// Draws the prompt line: "P(rint), " + text, and ", M(ore)" when `more`.
void draw_page_prompt(const char* text, bool more);

// Shows the prompt and reads keys until one is accepted: "p", a key of
// render.key_list, and "m" when `more`. Upper-case letters count as
// lower-case. P prints the screen through render.printer (prompt cleared,
// caption redrawn) or says "Printer not ready", then asks again. Returns the
// key, lower-cased, never "p"; the colour is max_colour again.
int page_prompt(int item_number, bool more);

// Draws the item whose lines start at the file's current position, with
// `item_number` in its caption (the log's name and count from
// settings.logfile and log_index.item_count, the sample rate from the
// settings). Returns, interactive (batch 0): the key page_prompt returned at
// the item's end, or at a full page when it was not "m" (so never "m" or
// "p"); batch: 0 after the caption of the item's end or of its first full
// page, without a prompt. Returns 0 in both modes when the file ends before
// the item does; the chart then stays without a caption. A fifth label
// waiting on one channel ends the program ("Too many header lines", exit
// code 1).
int render_item(std::FILE* file, int item_number, int batch);
