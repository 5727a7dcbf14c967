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

struct log_index_record {
    item_entry* item_list = nullptr;   // head of the open file's list
    int item_count = 0;                // entries in the list; kept after the operation ends
    // The chunks that entries are handed out from (thousands of entries
    // each) are allocated through this, which returns memory for std::free
    // or null; null here means the platform's memory blocks (tests set it
    // to see the fatal stop).
    void* (*allocate)(std::size_t size) = nullptr;
    // Told how far a scan has come, on the scanning thread: each time the
    // running count is shown and at the end, with the list's head and the
    // number of entries made so far. Those entries are whole and do not
    // change again (the last one's `next` still may), so a reader on another
    // thread may take them once it has been told (velk-export's items begin
    // on the first ones while the scan goes on). Null: no one is told.
    void (*scan_progress)(void* context, const item_entry* head, int entries) = nullptr;
    void* scan_progress_context = nullptr;
};
extern log_index_record log_index;

// Back to the program-start state (tests). Does not free a list.
void log_index_reset();

// Picks the log file (cmdline_log_file once, else the name question into
// settings.logfile), opens it and scans it. Returns 1 with *list_head and
// *file set when the file holds at least one item; the caller then owns
// both. Returns 0 otherwise, with "That file does not exist" or "That file
// is empty" and a 2-second pause (an empty answer: at once, silently); a
// file that was opened has been closed again.
int index_open_log(item_entry** list_head, std::FILE** file);

// Scans the open file from its current position (its start): builds the
// list, sets *count, shows the running count and the summary, and returns
// the key that left the summary. Each entry is allocated on its own from a
// pool of chunks that belongs to the list; no memory for an entry (the pool
// cannot grow) ends the program ("Out of memory while scanning", exit code
// 1), the entries made so far not freed.
int scan_log_file(std::FILE* file, item_entry** list_head, int* count);

// Frees every entry of a list that scan_log_file built (the whole pool its
// head entry begins) and sets *list_head to null; nothing when it is null.
void item_list_free(item_entry** list_head);
