#include "plot/log_index.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "logging/counter_record.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/program_exit.h"
#include "shell/settings.h"

log_index_record log_index;

void log_index_reset() { log_index = log_index_record{}; }

void item_list_free(item_entry** list_head) {
    item_entry* entry = *list_head;
    while (entry) {
        item_entry* next = entry->next;
        std::free(entry);
        entry = next;
    }
    *list_head = nullptr;
}

namespace {

// A header item is drawn from the line after the most recent end line when
// it comes within this many lines of it: the lines in between belong to it.
constexpr int end_line_reach = 8;

[[noreturn]] void out_of_memory() {
    closegraph();
    fatal_exit(1, stderr, "\nOut of memory while scanning\nProgram aborted\n");
}

item_entry* new_entry() {
    void* memory = log_index.allocate ? log_index.allocate(sizeof(item_entry)) : std::malloc(sizeof(item_entry));
    if (!memory) out_of_memory();
    return static_cast<item_entry*>(memory);
}

// The header line as the entry keeps it: at most 33 characters, its LF, NUL.
std::size_t keep_header_text(const log_line_view& line, char (&text)[35]) {
    std::size_t n = copy_line_text(line, text, sizeof text - 1);
    if (line.has_lf) text[n] = '\n', text[n + 1] = '\0';
    return n;
}

void show_count(int x, int y, int count) {
    gotoxy(x, y);
    cprintf("%3d", count);
}

}  // namespace

int scan_log_file(std::FILE* file, item_entry** list_head, int* count) {
    clrscr();
    gotoxy(1, 12);
    cputs("Scanning file, please wait... ");
    const int count_x = wherex(), count_y = wherey();

    *list_head = nullptr;
    *count = 0;
    std::int64_t line_number = 0, last_end_line = 0;
    std::int64_t last_end_offset = 0;
    int real_fish = 0, dummy_fish = 0, events = 0;
    item_entry* last = nullptr;
    std::int64_t shown_block = -1;

    auto reader = std::make_unique<log_reader>();
    log_reader_start(*reader, file);
    log_line_view line;
    // Only end lines and header lines matter here; every line is counted.
    while (log_reader_next_starting(*reader, 'S', 'F', line, line_number)) {
        // Offsets from 1 TiB on do not fit an entry: the index ends there.
        if (line.start >= item_offset_limit) break;
        if (line.text[0] == 'F') {
            last_end_offset = line.next;
            last_end_line = line_number;
            continue;
        }
        if (*count == INT_MAX) out_of_memory();

        ++*count;
        // The count runs on in place. It is written once per 64 KiB of the
        // file at most (and at the end): a person sees it run, and a large
        // log is not slowed by a screen write per item.
        if ((line.start >> 16) != shown_block) {
            shown_block = line.start >> 16;
            show_count(count_x, count_y, *count);
        }

        item_entry* entry = new_entry();
        entry->next = nullptr;
        entry->prev = nullptr;
        if (line_number - last_end_line > end_line_reach) {
            entry->pos = line.start;
        } else {
            entry->pos = last_end_offset;
            last_end_line = 0;
        }
        const std::size_t length = keep_header_text(line, entry->text);
        if (!last) {
            *list_head = entry;
        } else {
            last->next = entry;
            entry->prev = last;
        }
        last = entry;

        const header_marks marks = header_marks_of(entry->text, length);
        real_fish += marks.real_fish;
        dummy_fish += marks.dummy;
        events += marks.event;
    }

    if (*count > 0) show_count(count_x, count_y, *count);
    gotoxy(1, 14);
    cprintf("\r\nTotal items logged: %1d\r\n", *count);
    cprintf("\r\nReal fish:  %4d\r\nDummy fish: %4d\r\nEvents:     %4d\r\n", real_fish, dummy_fish, events);
    cputs("\r\n\r\nPress any key to continue");
    return getch();
}

namespace {

// Releases what a scan that did not finish (a keyboard break) had made.
struct open_log_guard {
    std::FILE* file = nullptr;
    item_entry** list_head = nullptr;
    ~open_log_guard() {
        if (list_head) item_list_free(list_head);
        if (file) dos::fclose(file);
    }
};

}  // namespace

int index_open_log(item_entry** list_head, std::FILE** file) {
    *list_head = nullptr;
    *file = nullptr;
    if (cmdline_log_file[0] != '\0') {
        std::snprintf(settings.logfile, sizeof settings.logfile, "%s", cmdline_log_file);
        cmdline_log_file[0] = '\0';
    } else {
        in_flush();
        cputs("\r\n\nEnter name of log file: ");
        in_gets(settings.logfile, sizeof settings.logfile);
        if (settings.logfile[0] == '\0') return 0;
    }

    std::FILE* log = dos::fopen(settings.logfile, "rt");
    if (!log) {
        cputs("\r\nThat file does not exist\r\n");
        dos::sleep(2);
        return 0;
    }
    open_log_guard guard;
    guard.file = log;
    guard.list_head = list_head;
    scan_log_file(log, list_head, &log_index.item_count);
    if (log_index.item_count == 0) {
        cputs("\r\nThat file is empty\r\n");
        guard.file = nullptr;
        dos::fclose(log);
        dos::sleep(2);
        return 0;
    }
    guard.file = nullptr;
    guard.list_head = nullptr;
    *file = log;
    return 1;
}
