// Menu item 4: every item of a chosen kind of a log file, from a chosen item
// to the end, drawn as in the browser and printed as tiles on LaserJet pages
// (print_tile), a page ejected when its grid is full and after the tile of
// the log's last item. This is the dialog: the questions, the progress line,
// Escape and the printer error; the run itself is the engine of tile_run.h.
//
// A run that ends on a partly filled page ejects it too: after the last item
// of the chosen kind, after Escape, and after a printer error when the
// printer is ready again once the user has pressed a key (else nothing more
// is sent). A keyboard break sends nothing more. Every way out ends the
// printer's job, releases the item list and the log file, closes graphics
// and clears the progress line.
//
// While it prints, the progress line outside the chart (window title, or the
// line under a terminal rendition) says "Printing item N of M (log item I of
// C) - ESC aborts": N counts the items that this run prints, M is how many it
// will print, I is the item's number in the log as the chart's caption shows
// it.
//
// Thread: the program thread only.
#pragma once

#include "print/tile_run.h"

void batch_print();
