// The log file index: one entry per header line of a recorded log file, in
// file order, each with the offset from which the renderer draws that item
// and the header text. Built by one pass over the file; moving between items
// later is a seek to an entry's offset, never a rescan.
//
// The list and the open file belong to the plotting operation that called
// index_open_log (the browser or batch printing), which releases both with
// item_list_free and dos::fclose when it ends.
//
// Thread: the program thread only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A file offset in 5 bytes (files up to 1 TiB), so that an entry with its
// two links and the 35-byte text is 56 bytes.
struct item_offset {
    std::uint8_t bytes[5];
    item_offset& operator=(std::int64_t value) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes, &value, sizeof bytes);   // the low 5 bytes, in one 4-byte and one 1-byte store
        } else {
            for (int i = 0; i < 5; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    operator std::int64_t() const {
        std::int64_t value = 0;
        for (int i = 4; i >= 0; --i) value = (value << 8) | bytes[i];
        return value;
    }
};
inline constexpr std::int64_t item_offset_limit = std::int64_t{1} << 40;

struct item_entry {
    item_entry* next;    // the next header line's entry, or null for the last
    item_entry* prev;    // the previous one, or null for the first
    char text[35];       // the header line with its LF and a NUL; no CR. A longer line is cut to 33 characters
    item_offset pos;     // where rendering this item starts: always the start of a line
};
static_assert(sizeof(item_entry) == 56, "an entry is 56 bytes: the index memory is counted in them");

// Stepping through the list. Code outside the index steps with these, not
// with the links themselves, so that the way entries are stored stays the
// index's own business.
inline item_entry* item_next(const item_entry* entry) { return entry->next; }
inline item_entry* item_prev(const item_entry* entry) { return entry->prev; }

struct log_index_record {
    item_entry* item_list = nullptr;   // head of the open file's list
    int item_count = 0;                // entries in the list; kept after the operation ends
};
extern log_index_record log_index;

// Back to the program-start state (tests). Does not free a list.
void log_index_reset();

// ---- The index engine: no screen, no key, no program-wide record. ----

// Told how far a build has come, on the building thread: once per 64 KiB of
// the file at most and at the end, with the list's head and the number of
// entries made so far. Those entries are whole and do not change again (the
// last one's `next` still may), so a reader on another thread may take them
// once it has been told.
struct index_progress {
    const item_entry* head;
    int entries;
    bool finished;   // the last time: the build has ended (whole or out of memory)
};
using index_progress_fn = void (*)(void* context, const index_progress& progress);

struct index_build_options {
    index_progress_fn progress = nullptr;
    void* progress_context = nullptr;
    // The chunks that entries are handed out from (thousands of entries
    // each) come from this, which returns memory for std::free or null;
    // null here means the platform's memory blocks.
    void* (*allocate)(std::size_t size) = nullptr;
};

struct log_index_counts {
    int items = 0;
    int real_fish = 0;
    int dummy_fish = 0;
    int events = 0;
};

struct log_index_build {
    item_entry* head = nullptr;   // the caller owns the list: item_list_free
    log_index_counts counts;
    // The pool could not grow (or the count would pass INT_MAX): the list
    // holds the entries made until then.
    bool out_of_memory = false;
};

// Builds the index of the open file from its current position (its start)
// in one pass into `build` (which starts empty). Any thread may build with a
// file of its own. build.head is kept up to date as entries are made, so
// when something thrown unwinds through the build (std::bad_alloc for the
// reader's blocks, a keyboard break raised by the progress callback), the
// caller frees what was made. Returns false when out of memory.
bool build_log_index(std::FILE* file, log_index_build& build, const index_build_options& options = {});

// ---- The dialogs of the plotting operations. ----

// Picks the log file (cmdline_log_file once, else the name question into
// settings.logfile), opens it and scans it. Returns 1 with *list_head and
// *file set when the file holds at least one item; the caller then owns
// both. Returns 0 otherwise, with "That file does not exist" or "That file
// is empty" and a 2-second pause (an empty answer: at once, silently); a
// file that was opened has been closed again.
int index_open_log(item_entry** list_head, std::FILE** file);

// Scans the open file from its current position (its start) with
// build_log_index: shows the running count and the summary, sets *list_head
// and *count, and returns the key that left the summary. No memory for an
// entry ends the program ("Out of memory while scanning", exit code 1), the
// entries made so far not freed. `allocate` as in index_build_options.
int scan_log_file(std::FILE* file, item_entry** list_head, int* count, void* (*allocate)(std::size_t) = nullptr);

// Frees every entry of a list that build_log_index built (the whole pool its
// head entry begins) and sets *list_head to null; nothing when it is null.
void item_list_free(item_entry** list_head);
