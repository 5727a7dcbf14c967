// An item's chart as a PNG, the same bytes as velk's snapshot of it: drawn
// by the browser's renderer engine with the browser's prompt line under it,
// on the adapter asked for, and encoded by the snapshot writer.
//
// The chart of an item depends on what velk drew before it (each channel's
// trace goes on from its last point, and a channel the items just before
// left untouched from an item further back). A page's links carry that
// state exactly (`carry`: what the page shown leaves behind), and the item
// is then drawn from it alone. A link without it (bookmarked, typed) has
// the chart drawn as velk draws it after one key press from where the page
// came from: velk opens a log at item 1's first page, so that is drawn
// first; then the item shown before (`after`, when it is neither 0 nor 1)
// up to the page it was left at (`after_page`); then the item asked for up
// to the page asked for.
//
// Thread: any; the graphics screen is the program's one, so charts are
// drawn one at a time under a lock of this module.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "station_index.h"
#include "web_request.h"

struct chart_request {
    std::size_t item = 1;       // 1..items
    std::size_t after = 0;      // the item shown before; 0: none but item 1
    int after_page = 1;         // the page it was left at
    bool carry_given = false;   // draw from `carry` alone, not from the chain
    chart_carry carry;
    int page = 1;               // 1.. of the item's pages
    std::string adapter = "vga";
    int sample_rate = 1;        // chart units per sample, 1 to 4
    bool encode = true;         // false: count the pages only
};

struct chart_item {
    const item_entry* entry;   // the index's own (its neighbours give the prompt's keys)
    std::int64_t pos;
    std::size_t number;        // in the log, from 1
    int last_page;             // drawn up to this page (or its end)
};

struct chart_result {
    int pages = 0;              // pages of the item (drawn to its end or the file's); with encode, up to the one asked for
    bool page_found = false;    // the page asked for exists
    std::string png;            // that page, when encoded
    chart_carry carry_after;    // what that page leaves to the next item; the item's start when it is not found
    std::string problem;        // why nothing could be drawn
};

// The items the drawing needs, looked up in `index` (the caller holds its
// lock until the drawing is done): with a carry the asked item alone.
std::vector<chart_item> chart_items_for(const station_index& index, const chart_request& request);

// Draws the chain `items` (the last is the item asked for) from the log open
// as `fd`, with `log_name` and `item_count` in the caption. False with the
// reason in result.problem when the log cannot be read or the item has a
// fifth label waiting on one channel.
//
// What the items before leave to the next is only each channel's last point
// and the last sample's channel, the carry (every other part of the plot
// state starts afresh with each item); it is kept for the last few chains
// drawn, under `log_key` (the log's name, head and size: the same bytes), so
// that a page's chart costs the drawing of its own item only; and the last
// PNGs and the page counts of the last items counted are kept under the same
// key (and the carry given), each with what its pages leave, so that a chart
// asked for again is not drawn again, nor a long item's pages counted again,
// while the log has not changed.
bool render_chart(int fd, const std::vector<chart_item>& items, const std::string& log_name, std::size_t item_count,
                  const chart_request& request, chart_result& result, const std::string& log_key = "");
