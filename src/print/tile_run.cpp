/*
 * Walks the log's item list from a start entry, draws the items of the chosen kind and sends the
 * screen of each as one tile. The two halves share the tile_run record: print_tile_run leaves the
 * page position and the end reason there, and finish_tile_run decides from them whether a partly
 * filled page still goes out. It must therefore follow with the same record.
 */
#include "print/tile_run.h"

#include "logging/counter_record.h"
#include "platform/bios_printer.h"
#include "plot/chart.h"
#include "plot/render.h"
#include "print/print_tile.h"
#include "print/printer.h"

// An entry with both marks matches 'e' and 'd' but not 'r'.
bool batch_item_is_of_kind(const item_entry* entry, char kind) {
    const bool event = header_is_event(entry->text);
    const bool dummy = header_is_dummy(entry->text);
    switch (kind) {
    case 'a': return true;
    case 'r': return !event && !dummy;
    case 'e': return event;
    case 'd': return dummy;
    default: return false;
    }
}

int count_of_kind(const item_entry* from, char kind) {
    int n = 0;
    for (const item_entry* e = from; e; e = item_next(e))
        if (batch_item_is_of_kind(e, kind)) ++n;
    return n;
}

void print_tile_run(tile_run& run, const tile_run_items& items, const tile_run_hooks& hooks) {
    char dropped[128];
    printer_take_job_failure(dropped, sizeof dropped);
    const int to_print = count_of_kind(items.from, items.kind);
    int printing = 0;
    int number = items.from_number;
    // The number advances over skipped items too: from 5, the entries event, fish, event print as
    // 5 and 7 for kind 'e'.
    for (const item_entry* entry = items.from; entry; entry = item_next(entry), ++number) {
        if (!batch_item_is_of_kind(entry, items.kind)) continue;   // skipped items cost nothing
        if (hooks.item_starts) hooks.item_starts(hooks.context, ++printing, to_print, number);
        fseeko(items.file, entry->pos, SEEK_SET);
        // The item's first page is its tile, however it ended.
        item_drawing drawing;
        const item_page page{items.log_name, number, items.item_count, items.sample_rate};
        if (draw_item(drawing, items.file, page) == render_end::too_many_labels) {
            run.end = tile_run_end::too_many_labels;
            run.failed_number = number;
            return;
        }
        // The last flag means the log's last entry, not the last of the kind, so a run can end
        // with tiles still on the page.
        const bool sent = print_tile(plot.screen_right, plot.screen_bottom, run.tile_counter, item_next(entry) == nullptr);
        // A job that failed is reported when the failure is learnt: during
        // the page, at its end, or later for a printer command.
        if (printer_take_job_failure(run.failure, sizeof run.failure) || !sent) {
            // An empty failure text here means the printer was not ready; finish_tile_run relies
            // on that distinction.
            run.end = tile_run_end::printer_error;
            run.failed_number = number;
            return;
        }
        ++run.tiles_printed;
        if (hooks.stop_requested && hooks.stop_requested(hooks.context)) {
            run.end = tile_run_end::stopped;
            return;
        }
    }
    run.end = tile_run_end::finished;
}

void finish_tile_run(tile_run& run) {
    if (run.end == tile_run_end::too_many_labels) return;
    const bool error_before = run.end == tile_run_end::printer_error;
    // A counter of 0 means the page was just ejected, so no blank sheet follows.
    if (run.tile_counter != 0 && (!error_before || (run.failure[0] == '\0' && printer_ready()))) {
        print_tile_eject_page();
        run.tile_counter = 0;
    }
    // The run's pages are one job, ended here: a failure it reports now is
    // the run's.
    printer_end_job();
    // An earlier error keeps its own report.
    if (!error_before && printer_take_job_failure(run.failure, sizeof run.failure)) run.end = tile_run_end::printer_error;
}
