#include "print/batch_print.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logging/counter_record.h"
#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_keys.h"
#include "platform/graphics.h"
#include "platform/program_exit.h"
#include "plot/browser.h"
#include "plot/chart.h"
#include "print/tile_run.h"
#include "settings/settings.h"

namespace {

constexpr int laserjet = 1;

// What the run owns from index_open_log on, released however it ends:
// normally, on an empty start answer, or by a keyboard break unwinding
// through here. Ending the job lets everything sent so far reach the printer.
struct batch_session {
    std::FILE* file = nullptr;
    ~batch_session() {
        item_list_free(&log_index.item_list);
        closegraph();
        graphics_set_status_text(nullptr);
        dos::fclose(file);
        printer_end_job();
    }
};

// The kind letter, lower-cased and echoed; other keys are ignored.
char read_kind() {
    for (;;) {
        int key = std::tolower(getch());
        if (key == 'a' || key == 'r' || key == 'e' || key == 'd') {
            putch(key);
            return static_cast<char>(key);
        }
    }
}

// The start question, asked again on a new line until the answer holds a
// number from 1 to item_count. False on an empty answer.
bool ask_start_item(int* start) {
    for (;;) {
        cprintf("\r\nStart at which item number (1 - %1d)?: ", log_index.item_count);
        // cgets takes at most buffer[0] - 1 characters: 36 here.
        char answer[2 + 37] = {37};
        const char* text = cgets(answer);
        if (text[0] == '\0') return false;
        if (item_number_answer(text, log_index.item_count, start)) return true;
    }
}

// The progress line outside the chart, before each item is drawn.
void show_progress(void*, int printing, int to_print, int number) {
    char progress[128];
    std::snprintf(progress, sizeof progress, "Printing item %d of %d (log item %d of %d) - ESC aborts", printing,
                  to_print, number, log_index.item_count);
    graphics_set_status_text(progress);
}

bool escape_pressed(void*) { return kbhit() && getch() == dos_key::escape; }

// A printer that cannot be used, back on the text screen; the printout that
// failed, or the printer that is not ready, is named with its reason on the
// free bottom row.
void report_printer_error(const char* job_failure) {
    graphics_set_status_text(nullptr);
    restorecrtmode();
    cprintf("\r\nError accessing printer - press any key");
    // A failed job's report, else why the printer reads as not ready.
    char why[128];
    const char* failure = job_failure;
    if (failure[0] == '\0' && printer_not_ready_reason(why, sizeof why)) failure = why;
    if (failure[0] != '\0') {
        const int x = wherex(), y = wherey();
        // Writing the row's last column would scroll the screen.
        gotoxy(1, 25);
        cprintf("%.79s", failure);
        gotoxy(x, y);
    }
    getch();
}

}  // namespace

void batch_print() {
    clrscr();
    if (settings.printer != laserjet) {
        cprintf("\r\nSorry, this only works on a Laserjet printer");
        dos::sleep(2);
        return;
    }
    cprintf("\r\nSelect the items required, by pressing the appropriate letter:\r\n");
    cprintf("\r\nA(ll data), R(eal fish), E(vents), D(ummy fish): ");
    const char kind = read_kind();
    cprintf("\r\n\r\nPress ESC during printing, to abort\r\n\r\n");

    batch_session session;
    if (!index_open_log(&log_index.item_list, &session.file)) return;
    clrscr();
    int number = 0;
    if (!ask_start_item(&number)) return;
    item_entry* entry = log_index.item_list;
    for (int i = 1; i < number && entry; ++i) entry = item_next(entry);

    plot_begin();
    tile_run_items items;
    items.file = session.file;
    items.from = entry;
    items.from_number = number;
    items.item_count = log_index.item_count;
    items.kind = kind;
    items.log_name = settings.logfile;
    items.sample_rate = plot_sample_rate();
    tile_run_hooks hooks;
    hooks.item_starts = show_progress;
    hooks.stop_requested = escape_pressed;
    tile_run run;
    print_tile_run(run, items, hooks);
    if (run.end == tile_run_end::too_many_labels) {
        closegraph();
        fatal_exit(1, stderr, "Too many header lines\n");
    }
    if (run.end == tile_run_end::printer_error) report_printer_error(run.failure);
    const bool error_before = run.end == tile_run_end::printer_error;
    finish_tile_run(run);
    if (!error_before && run.end == tile_run_end::printer_error) report_printer_error(run.failure);
}
