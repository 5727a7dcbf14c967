#include "plot/log_index.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "logging/counter_record.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/memory_block.h"
#include "platform/program_exit.h"
#include "settings/settings.h"

log_index_record log_index;

void log_index_reset() { log_index = log_index_record{}; }

namespace {

// Entries are handed out one at a time from chunks of many, so that a large
// log costs one allocation per chunk rather than one per item, and an entry
// takes its 56 bytes with no heap header of its own. The chunks of one list
// are chained from the first, whose first entry is the list's head.
constexpr std::size_t chunk_bytes = memory_block_size;
constexpr std::size_t chunk_header_bytes = 16;
constexpr std::size_t entries_per_chunk = (chunk_bytes - chunk_header_bytes) / sizeof(item_entry);
struct item_chunk {
    item_chunk* next;
    bool from_hook;   // from log_index.allocate, so released by std::free
    item_entry entries[entries_per_chunk];
};
static_assert(offsetof(item_chunk, entries) == chunk_header_bytes && sizeof(item_chunk) <= chunk_bytes);

item_chunk* chunk_of_head(item_entry* head) {
    return reinterpret_cast<item_chunk*>(reinterpret_cast<char*>(head) - offsetof(item_chunk, entries));
}

}  // namespace

void item_list_free(item_entry** list_head) {
    if (*list_head) {
        item_chunk* chunk = chunk_of_head(*list_head);
        while (chunk) {
            item_chunk* next = chunk->next;
            if (chunk->from_hook) {
                std::free(chunk);
            } else {
                memory_block_free(chunk, chunk_bytes);
            }
            chunk = next;
        }
    }
    *list_head = nullptr;
}

namespace {

// A header item is drawn from the line after the most recent end line when
// it comes within this many lines of it: the lines in between belong to it.
constexpr int end_line_reach = 8;

// The chunks of the list being built, and how many entries of the last are
// given out.
struct entry_pool {
    item_chunk* last = nullptr;
    std::size_t used = entries_per_chunk;
};

// A new entry; null when the pool cannot grow.
item_entry* new_entry(entry_pool& pool, void* (*allocate)(std::size_t)) {
    if (pool.used == entries_per_chunk) {
        const bool from_hook = allocate != nullptr;
        void* memory = from_hook ? allocate(chunk_bytes) : memory_block_alloc(chunk_bytes);
        if (!memory) return nullptr;
        auto* chunk = static_cast<item_chunk*>(memory);
        chunk->next = nullptr;
        chunk->from_hook = from_hook;
        if (pool.last) pool.last->next = chunk;
        pool.last = chunk;
        pool.used = 0;
    }
    return &pool.last->entries[pool.used++];
}

// The length of the text before its first NUL, at most n (n <= 33). Reads
// the first 33 bytes whatever n is (the reader's slack allows that), as four
// words and a byte, without a branch. (The block scan tells when a line
// holds no NUL, as a log's lines never do; this is for the others.)
std::size_t length_before_nul(const char* text, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    // Byte k of a word marks a zero byte by its bit 7 (the lowest marked
    // byte exactly; the ones above it may be wrong, which a first-zero
    // search never sees). The marks, gathered one bit per byte: bit 8 w + k
    // for byte k of word w, bit 32 for byte 32.
    std::uint64_t marks = 0;
    for (int w = 0; w < 4; ++w) {
        std::uint64_t word;
        std::memcpy(&word, text + 8 * w, sizeof word);
        const std::uint64_t zeros = (word - ones) & ~word & highs;
        marks |= (((zeros >> 7) * 0x0102040810204080u) >> 56) << (8 * w);
    }
    marks |= static_cast<std::uint64_t>(text[32] == '\0') << 32;
    const std::size_t first = static_cast<std::size_t>(std::countr_zero(marks));
    return first < n ? first : n;
}

// The header line as the entry keeps it: at most 33 characters, its LF, NUL.
// (A NUL inside the line ends the text there, as for any C string reader.)
std::size_t keep_header_text(const log_line_view& line, char (&text)[35]) {
    constexpr std::size_t most = sizeof text - 2;
    static_assert(most <= log_block_slack, "the fixed copy may read past the line only within the slack");
    const std::size_t kept = line.length < most ? line.length : most;
    const std::size_t n = line.nul_free ? kept : length_before_nul(line.text, kept);
    std::memcpy(text, line.text, most);
    std::size_t end = n;
    if (line.has_lf) text[end++] = '\n';
    text[end] = '\0';
    return n;
}

void show_count(int x, int y, int count) {
    gotoxy(x, y);
    cprintf("%3d", count);
}

}  // namespace

bool build_log_index(std::FILE* file, log_index_build& build, const index_build_options& options) {
    build = log_index_build{};
    log_index_counts& counts = build.counts;
    std::int64_t line_number = 0, last_end_line = 0;
    std::int64_t last_end_offset = 0;
    item_entry* last = nullptr;
    entry_pool pool;
    std::int64_t told_block = -1;
    std::int64_t end_line_taken = 0;

    // The whole file is read once, front to back: a thread reads the next
    // blocks while this one scans (the reader's destructor stops it on every
    // way out).
    auto reader = std::make_unique<log_reader>();
    log_reader_options reader_options;
    reader_options.read_ahead = true;
    log_reader_start(*reader, file, reader_options);
    log_line_view line;
    log_other_line end_line;
    // Only header lines and the end line most recent before each matter
    // here; every line is counted.
    while (log_reader_next_after(*reader, 'S', 'F', line, line_number, end_line)) {
        // Offsets from 1 TiB on do not fit an entry: the index ends there.
        if (line.start >= item_offset_limit) break;
        // An end line since the last header: its number and the start of
        // the line after it. (Only the most recent one before a header line
        // can count; the ones before it would have been replaced by it.)
        if (end_line.line_number != end_line_taken) {
            end_line_taken = end_line.line_number;
            last_end_line = end_line.line_number;
            last_end_offset = end_line.next;
        }
        if (counts.items == INT_MAX) build.out_of_memory = true;
        item_entry* entry = build.out_of_memory ? nullptr : new_entry(pool, options.allocate);
        if (!entry) {
            build.out_of_memory = true;
            if (options.progress) options.progress(options.progress_context, {build.head, counts.items, true});
            return false;
        }
        // Progress is told once per 64 KiB of the file at most (and at the
        // end): a person sees the count run, and a large log is not slowed
        // by a screen write per item.
        if ((line.start >> 16) != told_block) {
            told_block = line.start >> 16;
            if (options.progress) options.progress(options.progress_context, {build.head, counts.items, false});
        }
        ++counts.items;

        entry->next = nullptr;
        entry->prev = last;
        const bool own_start = line_number - last_end_line > end_line_reach;
        entry->pos = own_start ? line.start : last_end_offset;
        last_end_line = own_start ? last_end_line : 0;
        const std::size_t length = keep_header_text(line, entry->text);
        if (!last) {
            build.head = entry;
        } else {
            last->next = entry;
        }
        last = entry;

        const header_marks marks = header_marks_of(entry->text, length);
        counts.real_fish += marks.real_fish;
        counts.dummy_fish += marks.dummy;
        counts.events += marks.event;
    }
    if (options.progress) options.progress(options.progress_context, {build.head, counts.items, true});
    return true;
}

namespace {

// The running count of the scan dialog, in place after its text.
struct count_display {
    int x, y;
    int* count;   // the caller's count, kept as far as the scan has come
};

void show_running_count(void* context, const index_progress& progress) {
    if (progress.finished) return;   // the summary shows the whole count
    auto* display = static_cast<count_display*>(context);
    // Counted with the item about to be made, as the count runs on.
    *display->count = progress.entries + 1;
    show_count(display->x, display->y, progress.entries + 1);
}

[[noreturn]] void out_of_memory() {
    closegraph();
    fatal_exit(1, stderr, "\nOut of memory while scanning\nProgram aborted\n");
}

}  // namespace

int scan_log_file(std::FILE* file, item_entry** list_head, int* count, void* (*allocate)(std::size_t)) {
    clrscr();
    gotoxy(1, 12);
    cputs("Scanning file, please wait... ");
    count_display display{wherex(), wherey(), count};

    *list_head = nullptr;
    *count = 0;
    index_build_options options;
    options.progress = show_running_count;
    options.progress_context = &display;
    options.allocate = allocate;
    log_index_build build;
    // The caller's head follows the build, so that a keyboard break in the
    // middle leaves it what to free.
    struct keep_head {
        log_index_build& build;
        item_entry** head;
        ~keep_head() { *head = build.head; }
    } keep{build, list_head};
    const bool whole = build_log_index(file, build, options);
    *list_head = build.head;
    if (!whole) out_of_memory();
    const log_index_counts& counts = build.counts;
    *count = counts.items;

    if (*count > 0) show_count(display.x, display.y, *count);
    gotoxy(1, 14);
    cprintf("\r\nTotal items logged: %1d\r\n", *count);
    cprintf("\r\nReal fish:  %4d\r\nDummy fish: %4d\r\nEvents:     %4d\r\n", counts.real_fish, counts.dummy_fish,
            counts.events);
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
