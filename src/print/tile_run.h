// The batch printing engine: the items of a kind from a start item on, each
// drawn with the renderer engine and printed as a tile on LaserJet pages
// (print_tile), a page ejected when its grid is full and after the tile of
// the log's last item. No question, no screen text, no key: progress and the
// stop request go through hooks, and the run says how it ended. Menu item
// 4's dialog (batch_print.h) asks the questions and shows what it says.
//
// Thread: the program thread only (the graphics screen and the printer are
// the program's).
#pragma once

#include <cstdint>
#include <cstdio>

#include "plot/log_index.h"

// The kinds of item that can be chosen: a(ll), r(eal fish), e(vents),
// d(ummy fish). Real fish are items with neither the event mark "E" at 26
// nor "*" at 31.
bool batch_item_is_of_kind(const item_entry* entry, char kind);
// The items of that kind from `from` to the list's end.
int count_of_kind(const item_entry* from, char kind);

struct tile_run_items {
    std::FILE* file = nullptr;          // the log, open for reading
    const item_entry* from = nullptr;   // the start item's entry
    int from_number = 1;                // its number in the log
    int item_count = 1;                 // the log's items, for the captions
    char kind = 'a';
    const char* log_name = "";          // for the captions
    int sample_rate = 1;
};

struct tile_run_hooks {
    void* context = nullptr;
    // Before each item is drawn: the how-manieth of the run's `to_print`
    // items it is, and its number in the log. May be null.
    void (*item_starts)(void* context, int printing, int to_print, int number) = nullptr;
    // After each tile: true ends the run (the dialog's Escape). May be null.
    bool (*stop_requested)(void* context) = nullptr;
};

enum class tile_run_end {
    finished,          // every item of the kind printed
    stopped,           // stop_requested said so
    printer_error,     // the printer was not ready, or a job failed (`failure` says why)
    too_many_labels,   // an item waits a fifth label on one channel: nothing more was printed
};

struct tile_run {
    tile_run_end end = tile_run_end::finished;
    std::uint16_t tile_counter = 0;   // tiles on the page not yet ejected
    int tiles_printed = 0;
    int failed_number = 0;            // the log item whose tile or drawing ended the run
    char failure[128] = "";           // a failed job's report, "LPT1 <destination>: <reason>"
};

// Draws and prints the items; `run` starts as tile_run{}. A failure reported
// before the run is dropped first: it is not this run's.
void print_tile_run(tile_run& run, const tile_run_items& items, const tile_run_hooks& hooks);

// The end of a run: a page with tiles on it is not left in the printer.
// After a printer error it goes out only when the printer is ready again,
// and not when its job failed (its tiles are lost). Then the run's job ends:
// all its pages went out as one job (one connection, one command). A
// failure reported at that end makes the run's end a printer error with its
// report.
void finish_tile_run(tile_run& run);
