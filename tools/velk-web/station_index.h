// The index of one log of the station, kept up to date while velk still
// records into it: each refresh indexes only the bytes that came since the
// last one, with the browser's own index engine (append_log_index), so that
// the items, their positions and the counts are exactly what velk's browser
// and velk-export find in the same bytes. The last line, while it has no LF
// yet, is indexed too (velk-export would count it) and read again once it
// is whole.
//
// A log cut short, replaced (another file under the name) or whose first
// bytes changed is indexed anew from its start. The first 4 KiB are read
// and compared at every refresh (a rewrite in place keeps the inode and may
// outgrow the old size); their hash is made again only when they changed,
// which a log past its first 4 KiB that only grows never does.
//
// Thread: one station_index is used by one thread at a time (its owner
// holds a lock around it).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plot/log_index.h"

// One item as the index keeps it: where its chart is drawn from (pos), and
// its header text (at most 33 characters, its LF, a NUL).
using station_item = item_entry;

class station_index {
public:
    enum class change { none, grown, anew };

    station_index() = default;
    ~station_index();
    station_index(const station_index&) = delete;
    station_index& operator=(const station_index&) = delete;

    // Brings the index up to the file open as `fd` (read-only; never
    // written, locked or moved). A different (dev, ino) than the last time,
    // a smaller size or other first bytes start it anew. False on a read
    // error or when out of memory (the index then holds what it had).
    bool refresh(int fd, change* what = nullptr);
    // The same with the file's status as the caller has just taken it (of
    // the file open as `fd`), which spares a look of its own.
    bool refresh(int fd, const struct stat& st, change* what = nullptr);

    // The items, an unfinished last line's included.
    std::size_t items() const { return items_; }
    // Item n, counted from 1 (1 <= n <= items()): found from its number, as
    // every chunk of the engine's list but the last is full.
    const station_item& item(std::size_t n) const {
        const std::size_t i = n - 1;
        return item_chunk_entries(chunks_[i / item_chunk_capacity])[i % item_chunk_capacity];
    }

    const log_index_counts& counts() const { return growth_.build.counts; }
    std::int64_t size() const { return size_; }   // the bytes indexed
    // SHA-256 of the first min(size, 4096) bytes, 64 lower-case hex digits.
    const std::string& head_hash() const { return head_hash_; }
    std::int64_t modified() const { return mtime_; }   // seconds since 1970 of the last change seen
    // Bytes the refreshes have given the engine to read, in all: from where
    // each one resumed to the file's end.
    std::int64_t bytes_scanned() const { return bytes_scanned_; }

    static constexpr std::size_t head_bytes = 4096;

private:
    void reset();   // empties the index; the stream stays

    log_index_growth growth_;             // the engine's list and where its reading stands
    std::vector<item_chunk*> chunks_;     // the list's chunks in order, for numbers
    std::size_t items_ = 0;               // the entries in them
    // The engine's stream: a descriptor of its own on the file indexed, kept
    // from refresh to refresh (dropped when the index begins anew).
    std::FILE* stream_ = nullptr;
    std::int64_t size_ = 0;
    std::int64_t mtime_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool known_ = false;
    char head_[head_bytes];               // the first bytes as last seen
    std::size_t head_size_ = 0;
    std::string head_hash_;
    std::int64_t bytes_scanned_ = 0;
};

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);
