#include "print/batch_print.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logging/counter_record.h"
#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "plot/browser.h"
#include "plot/chart.h"
#include "plot/page_prompt.h"
#include "plot/render.h"
#include "print/print_tile.h"
#include "print/printer.h"
#include "settings/settings.h"

namespace {

constexpr int escape_key = 27;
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

int count_of_kind(const item_entry* from, char kind) {
    int n = 0;
    for (const item_entry* e = from; e; e = e->next)
        if (batch_item_is_of_kind(e, kind)) ++n;
    return n;
}

enum class run_end { finished, escape, printer_error };

// A printer that cannot be used, back on the text screen; a printout that
// failed is named with its reason on the free bottom row.
void report_printer_error(const char* failure) {
    graphics_set_status_text(nullptr);
    restorecrtmode();
    cprintf("\r\nError accessing printer - press any key");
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

    // A failure reported before the run is not this run's.
    char failure[128];
    printer_take_job_failure(failure, sizeof failure);

    batch_session session;
    if (!index_open_log(&log_index.item_list, &session.file)) return;
    clrscr();
    int number = 0;
    if (!ask_start_item(&number)) return;
    item_entry* entry = log_index.item_list;
    for (int i = 1; i < number && entry; ++i) entry = entry->next;

    plot_begin();
    std::uint16_t tile_counter = 0;
    run_end end = run_end::finished;
    const int to_print = count_of_kind(entry, kind);
    int printing = 0;
    for (; entry; entry = entry->next, ++number) {
        if (!batch_item_is_of_kind(entry, kind)) continue;   // skipped items cost nothing
        char progress[128];
        std::snprintf(progress, sizeof progress, "Printing item %d of %d (log item %d of %d) - ESC aborts",
                      ++printing, to_print, number, log_index.item_count);
        graphics_set_status_text(progress);
        fseeko(session.file, entry->pos, SEEK_SET);
        render_item(session.file, number, 1);
        const bool sent = print_tile(plot.screen_right, plot.screen_bottom, tile_counter, entry->next == nullptr);
        // A job that failed is reported when the failure is learnt: during
        // the page, at its end, or later for a printer command.
        if (printer_take_job_failure(failure, sizeof failure) || !sent) {
            report_printer_error(failure);
            end = run_end::printer_error;
            break;
        }
        if (kbhit() && getch() == escape_key) {
            end = run_end::escape;
            break;
        }
    }
    // A page with tiles on it is not left in the printer. After a printer
    // error it can only go out when the printer is ready again, and not when
    // its job failed: its tiles are lost.
    if (tile_counter != 0 && (end != run_end::printer_error || (failure[0] == '\0' && printer_ready()))) {
        print_tile_eject_page();
        if (end != run_end::printer_error && printer_take_job_failure(failure, sizeof failure))
            report_printer_error(failure);
    }
}
