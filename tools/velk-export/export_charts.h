// velk-export charts: each chosen item's chart drawn by the browser's own
// renderer engine with the browser's prompt line under it, every page
// written as a PNG as the browser would show it at its page prompt, and all
// pages together as one PDF.
//
// The items are drawn one after the other from the start item, as a user
// stepping through them in the browser sees them: each channel's trace goes
// on from where the item before left it. A full page goes on to the next,
// as M(ore) does; nothing is printed.
//
// Files in the output folder: item-NNNNNNN-page-PP.png (the item's number in
// the log, its page from 1), palette PNGs with the framebuffer's colour
// numbers, the same as the browser's snapshots (VELK_SNAPSHOT_DIR); and
// charts.pdf, one 4:3 page per PNG.
//
// Thread: the program thread only.
#pragma once

#include <string>

#include "export_log.h"

struct export_charts_options {
    char kind = 'a';              // a, r, e, d as batch printing takes them
    int from = 1;                 // the first item looked at
    int count = 0;                // at most this many items drawn; 0: to the log's end
    std::string out_dir;          // created when missing
    std::string adapter = "vga";  // vga, ega, cga, mcga, herc
    std::string log_name;         // in the caption, as velk shows the name it was given
    int sample_rate = 1;          // chart units per sample, 1 to 4
    bool progress_on_tty = false; // one line rewritten in place rather than one line per item
};

// Draws and writes the charts; progress on standard error. Returns the
// number of pages written, or -1 with the reason in `problem`.
int export_charts(export_log& log, const export_charts_options& options, std::string& problem);
