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

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A file offset in 5 bytes (files up to 1 TiB), so that an entry with the
// 35-byte text is 40 bytes.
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

// An entry is its header text and its position, nothing else: the links of
// the list follow from where the entry stands (item_next, item_prev).
struct item_entry {
    char text[35];       // the header line with its LF and a NUL; no CR. A longer line is cut to 33 characters
    item_offset pos;     // where rendering this item starts: always the start of a line
};
static_assert(sizeof(item_entry) == 40, "an entry is 40 bytes: the index memory is counted in them");

// Entries stand one after another, in file order, in chunks of
// item_chunk_bytes, each at an address that is a multiple of that size. An
// entry finds its chunk's header by clearing the low bits of its own
// address; the header links the chunks and says how many of its entries are
// made. So an item costs its 40 bytes and a 2 MiB chunk's header of one
// entry's room is shared by 52,427 of them.
inline constexpr std::size_t item_chunk_bytes = std::size_t{2} << 20;
struct item_chunk {
    // The chunk after this one, or null: set once its first entry is made.
    std::atomic<item_chunk*> next;
    item_chunk* prev;                     // the chunk before, or null for the first
    std::atomic<std::uint32_t> used;      // entries made in it, from the front
    bool from_hook;                       // from index_build_options::allocate, so released by std::free
};
inline constexpr std::size_t item_chunk_header_bytes = sizeof(item_entry);
inline constexpr std::uint32_t item_chunk_capacity =
    static_cast<std::uint32_t>((item_chunk_bytes - item_chunk_header_bytes) / sizeof(item_entry));
static_assert(sizeof(item_chunk) <= item_chunk_header_bytes, "the chunk header takes one entry's room");

inline item_chunk* item_chunk_of(const item_entry* entry) {
    return reinterpret_cast<item_chunk*>(reinterpret_cast<std::uintptr_t>(entry) & ~(item_chunk_bytes - 1));
}
inline item_entry* item_chunk_entries(item_chunk* chunk) {
    return reinterpret_cast<item_entry*>(reinterpret_cast<char*>(chunk) + item_chunk_header_bytes);
}

// Stepping through the list: the entry of the next (previous) header line,
// or null after the last (before the first). Code outside the index steps
// with these, so that the way entries are stored stays the index's own
// business. A chunk's count and link are read with acquire, so a thread that
// was told of an entry (index_progress) may step to it.
inline item_entry* item_next(const item_entry* entry) {
    item_chunk* chunk = item_chunk_of(entry);
    item_entry* after = const_cast<item_entry*>(entry) + 1;
    if (after < item_chunk_entries(chunk) + chunk->used.load(std::memory_order_acquire)) return after;
    item_chunk* next = chunk->next.load(std::memory_order_acquire);
    return next ? item_chunk_entries(next) : nullptr;
}
inline item_entry* item_prev(const item_entry* entry) {
    item_chunk* chunk = item_chunk_of(entry);
    item_entry* first = item_chunk_entries(chunk);
    if (entry > first) return const_cast<item_entry*>(entry) - 1;
    // Every chunk but the last is full.
    return chunk->prev ? item_chunk_entries(chunk->prev) + (item_chunk_capacity - 1) : nullptr;
}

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
// entries made so far. Those entries are whole and do not change again
// (except the last of a growing log's build, see append_log_index), so a
// reader on another thread may take them and step between them once it has
// been told.
struct index_progress {
    const item_entry* head;
    int entries;
    bool finished;   // the last time: the build has ended (whole or out of memory)
};
using index_progress_fn = void (*)(void* context, const index_progress& progress);

struct index_build_options {
    index_progress_fn progress = nullptr;
    void* progress_context = nullptr;
    // The chunks that entries are handed out from (item_chunk_bytes each)
    // come from this, which returns memory aligned to its size for
    // std::free (as std::aligned_alloc does), or null; memory that is not
    // aligned so counts as none. Null here means the platform's memory
    // blocks.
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
// file of its own. When something thrown unwinds through the build
// (std::bad_alloc for the reader's blocks, a keyboard break raised by the
// progress callback), build.head still holds what was made, for the caller
// to free. Returns false when out of memory.
bool build_log_index(std::FILE* file, log_index_build& build, const index_build_options& options = {});

// ---- A log that grows: the index kept up to date with what is appended. ----
//
// A log being recorded grows at its end. append_log_index reads only the
// bytes written since its last call on the same record, so that a reader
// that looks at a growing log again and again (a web page, a fleet loader)
// pays for the new bytes alone. After each call the list and the counts are
// exactly what build_log_index would make of the whole file as it stood
// when the call read its end:
//   - a last line still without its LF (a line being written) is indexed as
//     it stands, and read again from its start by the next call. When it is
//     a header line, its entry, the list's last, is then rewritten in place
//     (its text grows; its position stays); every entry before it stays as
//     it is;
//   - a file shorter than the bytes indexed (cut short, or replaced by a
//     new log) is not read: the call returns cut_short and changes nothing;
//     the caller frees the list and begins again with a fresh record.
// The file must be a regular file; the calls read it from offset 0 on, with
// positioned reads (the stream's position afterwards is unspecified). The
// progress of each call is told as for build_log_index (its `finished` at
// the call's end). One thread at a time calls with a record; others may read
// the entries told, but not the last one while a call runs.
struct log_index_growth {
    log_index_build build;   // the list and counts; the caller frees build.head with item_list_free

    // Where the reading stands (the index's own):
    std::int64_t resume_at = 0;          // start of the unfinished last line, else the end of what was read
    std::int64_t read_end = 0;           // the file's length as the last call read it
    std::int64_t lines_before = 0;       // lines wholly before resume_at
    std::int64_t last_end_line = 0;      // the position rule's state after those lines
    std::int64_t last_end_offset = 0;
    std::int64_t end_line_taken = 0;     // the most recent end line already counted in it
    // The unfinished last line is a header line (its entry the list's last):
    // the position rule's state before it, for its reading again.
    bool open_header = false;
    std::int64_t open_end_line = 0, open_end_offset = 0;
    bool stopped = false;                // out of memory, a read error or the 1 TiB offset limit: nothing more is read
    bool read_failed = false;
    item_chunk* last_chunk = nullptr;    // the chunk of the list's last entry
};

enum class index_append_result {
    appended,        // the list and counts stand for the file as read (perhaps nothing was new)
    cut_short,       // the file is shorter than what was indexed: nothing changed; begin anew
    out_of_memory,   // as for build_log_index; the record takes no more bytes
    read_error,      // the file could not be read: its length (nothing changed), or its bytes (no more is indexed)
};
index_append_result append_log_index(std::FILE* file, log_index_growth& growth, const index_build_options& options = {});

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

// Frees every entry of a list that build_log_index or append_log_index built
// (every chunk from its head entry's on) and sets *list_head to null; nothing when it is null.
void item_list_free(item_entry** list_head);
