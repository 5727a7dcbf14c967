// The index of one log of the station, kept up to date while velk still
// records into it: each refresh indexes only the bytes that came since the
// last one, with the browser's own index engine (build_log_index), so that
// the items, their positions and the counts are exactly what velk's browser
// and velk-export find in the same bytes.
//
// How a refresh resumes: the engine's position rule looks back at most a few
// lines (an end line up to end_line_reach lines before a header), so a scan
// that starts a dozen whole lines before the last indexed line end makes the
// same entries after that point as a scan from the start of the file. The
// entries of the lines scanned twice are dropped. The last line, while it has
// no LF yet, is indexed too (velk-export would count it) but kept apart, and
// indexed again once it is whole.
//
// A log cut short, replaced (another file under the name) or whose first
// bytes changed is indexed anew from its start.
//
// Thread: one station_index is used by one thread at a time (its owner
// holds a lock around it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plot/log_index.h"

// One item as the index keeps it: where its chart is drawn from, and its
// header text (at most 33 characters, its LF, a NUL).
struct station_item {
    std::int64_t pos;
    char text[35];
};

class station_index {
public:
    enum class change { none, grown, anew };

    station_index() = default;
    station_index(const station_index&) = delete;
    station_index& operator=(const station_index&) = delete;

    // Brings the index up to the file open as `fd` (read-only; never
    // written, locked or moved). A different (dev, ino) than the last time,
    // a smaller size or other first bytes start it anew. False on a read
    // error or when out of memory (the index then holds what it had).
    bool refresh(int fd, change* what = nullptr);

    // The items: the whole ones, and the one of an unfinished last line.
    std::size_t items() const { return whole_.size() + (tail_valid_ ? 1 : 0); }
    // Item n, counted from 1 (1 <= n <= items()).
    const station_item& item(std::size_t n) const { return n <= whole_.size() ? whole_[n - 1] : tail_; }

    const log_index_counts& counts() const { return counts_; }
    std::int64_t size() const { return size_; }   // the bytes indexed
    // SHA-256 of the first min(size, 4096) bytes, 64 lower-case hex digits.
    const std::string& head_hash() const { return head_hash_; }
    std::int64_t modified() const { return mtime_; }   // seconds since 1970 of the last change seen
    // Bytes the scans read in all (what the incremental rule saves is seen here).
    std::int64_t bytes_scanned() const { return bytes_scanned_; }

    static constexpr std::size_t head_bytes = 4096;

private:
    bool scan_range(int fd, std::int64_t from, std::int64_t to, std::vector<station_item>& out);
    void reset();
    void count(const station_item& entry, int sign);

    std::vector<station_item> whole_;   // items whose header line ends before resume_at_
    station_item tail_{};               // the unfinished last line's item
    bool tail_valid_ = false;
    log_index_counts counts_;
    std::int64_t resume_at_ = 0;   // the first byte after the last LF indexed
    std::int64_t size_ = 0;
    std::int64_t mtime_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool known_ = false;
    std::string head_;             // the first bytes as last seen
    std::string head_hash_;
    std::int64_t bytes_scanned_ = 0;
};

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);
