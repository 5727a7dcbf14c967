#include "fleet_load.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "export_items.h"
#include "export_log.h"
#include "fleet_head.h"
#include "item_stats.h"
#include "logging/counter_record.h"

const char* fleet_change_name(fleet_log_change change) {
    switch (change) {
    case fleet_log_change::unchanged: return "unchanged";
    case fleet_log_change::added: return "new";
    case fleet_log_change::grown: return "grown";
    case fleet_log_change::cut_short: return "cut short, loaded anew";
    case fleet_log_change::replaced: return "replaced, loaded anew";
    }
    return "?";
}

bool fleet_list_logs(const std::string& path, const std::string& pattern, std::vector<std::string>& files,
                     std::string& problem) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        files.push_back(path);
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        problem = path + ": neither a log file nor a folder";
        return false;
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || ::fnmatch(pattern.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
        const std::string file = path + "/" + e->d_name;
        struct stat fs;
        if (::stat(file.c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) found.push_back(file);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

namespace {

// Items per piece of work handed to a worker.
constexpr std::size_t items_per_piece = 4096;
constexpr std::size_t pieces_ahead_per_worker = 3;

fleet_item_row row_of(std::int64_t number, std::int64_t position, const item_entry* entry, const item_stats& st) {
    fleet_item_row row;
    row.item = number;
    row.position = position;
    const int channel = header_channel(entry->text);
    row.channel = channel >= 0 ? channel + 1 : 0;
    row.kind = export_kind_of(entry);
    row.label = export_label_of(entry);
    for (int c = 0; c < 4; ++c) {
        const channel_stats& from = st.channel[c];
        row.ch[c].samples = from.samples;
        row.ch[c].has_peak = from.samples > 0;
        row.ch[c].peak = row.ch[c].has_peak ? from.peak : 0;
        row.ch[c].peak_time = row.ch[c].has_peak ? from.peak_time : 0;
    }
    row.length = st.moments;
    return row;
}

// The rows of a list of items, counted by worker threads a piece at a time
// and handed to the caller in item order, a bounded number of pieces ahead.
class row_pipeline {
public:
    row_pipeline(int fd, const std::vector<std::int64_t>& positions, const std::vector<const item_entry*>& entries,
                 std::int64_t first_number, unsigned threads)
        : fd_(fd), positions_(positions), entries_(entries), first_number_(first_number),
          ended_(positions.size(), 0) {
        if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency() - 1);
        const std::size_t pieces = (positions.size() + items_per_piece - 1) / items_per_piece;
        threads = static_cast<unsigned>(std::min<std::size_t>(std::min(threads, 64u), std::max<std::size_t>(pieces, 1)));
        slots_.resize(pieces_ahead_per_worker * threads);
        pieces_ = pieces;
        for (unsigned w = 0; w < threads; ++w) workers_.emplace_back([this] { work(); });
    }
    ~row_pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    // Piece k's rows, waited for; null on a read error (`error` its errno).
    // Pieces are taken in order, each once.
    const std::vector<fleet_item_row>* take(std::size_t k, int& error) {
        std::unique_lock<std::mutex> lock(mutex_);
        slot& s = slots_[k % slots_.size()];
        done_.wait(lock, [&] { return s.done && s.piece == k; });
        error = s.error;
        return s.ok ? &s.rows : nullptr;
    }
    // Piece k has been used: its slot may take the next.
    void release(std::size_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[k % slots_.size()].done = false;
            released_ = k + 1;
        }
        room_.notify_all();
    }
    std::size_t pieces() const { return pieces_; }
    // Whether an end line closed item i (counted from 0 in the list); read
    // once its piece has been taken.
    bool ended(std::size_t i) const { return ended_[i] != 0; }

private:
    struct slot {
        std::size_t piece = 0;
        bool done = false, ok = true;
        int error = 0;
        std::vector<fleet_item_row> rows;
    };

    void work() {
        log_lines reader;
        std::vector<item_stats> stats;
        std::vector<fleet_item_row> rows;
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                k = next_++;
                if (k >= pieces_) return;
                room_.wait(lock, [&] { return stop_ || k < released_ + slots_.size(); });
                if (stop_) return;
            }
            const std::size_t from = k * items_per_piece;
            const std::size_t n = std::min(items_per_piece, positions_.size() - from);
            stats.assign(n, item_stats{});
            const bool ok = item_stats_of_range(reader, fd_, positions_.data() + from, n, stats.data());
            rows.clear();
            if (ok) {
                rows.reserve(n);
                for (std::size_t i = 0; i < n; ++i) {
                    rows.push_back(row_of(first_number_ + static_cast<std::int64_t>(from + i), positions_[from + i],
                                          entries_[from + i], stats[i]));
                    ended_[from + i] = stats[i].ended;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot& s = slots_[k % slots_.size()];
                s.piece = k;
                s.ok = ok;
                s.error = reader.error;
                s.rows.swap(rows);
                s.done = true;
            }
            done_.notify_one();   // only the caller waits for it
        }
    }

    const int fd_;
    const std::vector<std::int64_t>& positions_;
    const std::vector<const item_entry*>& entries_;
    const std::int64_t first_number_;
    std::vector<char> ended_;
    std::size_t pieces_ = 0;

    std::mutex mutex_;
    std::condition_variable room_;   // workers wait for a free slot
    std::condition_variable done_;   // the caller waits for a piece
    std::vector<slot> slots_;
    std::size_t next_ = 0, released_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Whether the line before `position` (a line start) is an end line. The
// index takes an end line just before a header as that item's start; a scan
// begun at the line after one finds the same positions as a scan of the
// whole file, which a scan begun elsewhere may not. A line longer than the
// bytes looked at counts as no end line.
bool after_end_line(int fd, std::int64_t position) {
    constexpr std::int64_t look_back = 4096;
    const std::int64_t from = std::max<std::int64_t>(0, position - look_back);
    char text[look_back];
    const std::size_t want = static_cast<std::size_t>(position - from);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, text + got, want - got, static_cast<off_t>(from + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    if (want == 0 || text[want - 1] != '\n') return false;
    std::size_t start = want - 1;
    while (start > 0 && text[start - 1] != '\n') --start;
    if (start == 0 && from > 0) return false;
    return start < want - 1 && text[start] == 'F';
}

// A scan begun at `from` (the line after an end line) cannot see that end
// line: the headers in its first lines (`count` of them, up to the first
// end line it sees) get offset 0, as at the start of a file. The whole
// file's scan draws the first of them from `from`, after that end line, and
// the others, whose end line has been used, from their own header lines.
bool place_first_items(int fd, std::int64_t from, std::int64_t* positions, std::size_t count, std::string& problem) {
    positions[0] = from;
    std::size_t found = 0;
    bool line_start = true;
    char text[4096];
    for (std::int64_t at = from; found < count;) {
        const ssize_t n = ::pread(fd, text, sizeof text, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = n < 0 ? std::strerror(errno) : "the file changed while it was read";
            return false;
        }
        for (ssize_t i = 0; i < n && found < count; ++i) {
            if (line_start && text[i] == 'S') {
                if (found > 0) positions[found] = at + i;
                ++found;
            }
            line_start = text[i] == '\n';
        }
        at += n;
    }
    return true;
}

std::string utc_text(const timespec& t) {
    std::tm tm{};
    gmtime_r(&t.tv_sec, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

struct log_closer {
    export_log& log;
    ~log_closer() { export_close_log(log); }
};

}  // namespace

bool fleet_load_log(fleet_store& store, std::int64_t station_id, const std::string& path, const std::string& name,
                    const fleet_load_options& options, fleet_log_outcome& outcome, std::string& problem) {
    outcome = fleet_log_outcome{};
    outcome.name = name;
    export_log log;
    log_closer closer{log};
    if (!export_open_file(path.c_str(), log, problem)) return false;
    int fd = fileno(log.file);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    const std::int64_t size = st.st_size;
    std::string head_hash;
    if (!fleet_head_hash(fd, size, head_hash, problem)) {
        problem = path + ": " + problem;
        return false;
    }

    store.begin();
    const std::optional<fleet_log_record> known = store.find_log(station_id, name);
    fleet_log_change change = fleet_log_change::added;
    if (known) {
        std::string known_head;
        if (size < known->size) {
            change = fleet_log_change::cut_short;
        } else if (!fleet_head_hash(fd, known->size, known_head, problem)) {
            problem = path + ": " + problem;
            store.rollback();
            return false;
        } else if (known_head != known->head_hash) {
            change = fleet_log_change::replaced;
        } else {
            change = size == known->size ? fleet_log_change::unchanged : fleet_log_change::grown;
        }
    }
    outcome.change = change;
    if (change == fleet_log_change::unchanged) {
        outcome.items = known->items;
        store.rollback();
        return true;
    }

    // Where this run reads from: a grown log from the place the last one
    // left, anything else from the start.
    std::int64_t from = 0, first_number = 1;
    if (change == fleet_log_change::grown) {
        from = known->loaded_through;
        first_number = known->resume_item;
    }
    std::vector<std::int64_t> positions;
    for (;;) {
        fd = fileno(log.file);
        if (::fseeko(log.file, static_cast<off_t>(from), SEEK_SET) != 0 || !export_scan_log(log, problem)) {
            if (problem.empty()) problem = path + ": " + std::strerror(errno);
            store.rollback();
            return false;
        }
        export_list_items(log);
        positions.resize(log.items.size());
        std::size_t before_start = 0;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            positions[i] = log.items[i]->pos;
            if (positions[i] < from) ++before_start;
        }
        if (before_start > 0 && !place_first_items(fd, from, positions.data(), before_start, problem)) {
            problem = path + ": " + problem;
            store.rollback();
            return false;
        }
        if (from == 0 || (!positions.empty() && positions[0] == from)) break;
        // The item the last run stopped at is not where it was: the log
        // was written over, not grown. It is loaded anew.
        change = fleet_log_change::replaced;
        from = 0;
        first_number = 1;
        export_close_log(log);
        if (!export_open_file(path.c_str(), log, problem)) {
            store.rollback();
            return false;
        }
    }
    outcome.change = change;

    fleet_log_record record;
    record.name = name;
    record.size = size;
    record.head_hash = head_hash;
    record.loaded_through = from;
    record.resume_item = first_number;
    record.items = first_number - 1 + static_cast<std::int64_t>(positions.size());
    record.modified = utc_text(st.st_mtim);
    const std::int64_t log_id = store.replace_log(station_id, record, change != fleet_log_change::grown);
    if (change == fleet_log_change::grown) store.drop_items_from(log_id, first_number);

    std::size_t resume = 0;   // the item (from 0 in this run's list) that the next run reads from
    if (!positions.empty()) {
        row_pipeline pipeline(fd, positions, log.items, first_number, options.threads);
        std::size_t open_item = positions.size() - 1;
        for (std::size_t k = 0; k < pipeline.pieces(); ++k) {
            int error = 0;
            const std::vector<fleet_item_row>* rows = pipeline.take(k, error);
            if (!rows) {
                problem = path + ": read error" + (error ? std::string(": ") + std::strerror(error) : "");
                store.rollback();
                return false;
            }
            store.append_items(log_id, rows->data(), rows->size());
            for (std::size_t i = k * items_per_piece; i < k * items_per_piece + rows->size(); ++i)
                if (!pipeline.ended(i) && i < open_item) open_item = i;
            pipeline.release(k);
        }
        // The next run reads again from the first item that may still
        // change, or from an earlier one after an end line: there its scan
        // starts as this one's did. Item 0 of this run is such a place.
        resume = open_item;
        while (resume > 0 && !after_end_line(fd, positions[resume])) --resume;
        record.loaded_through = positions[resume];
        record.resume_item = first_number + static_cast<std::int64_t>(resume);
        store.replace_log(station_id, record, false);
    }
    outcome.first_item = first_number;
    outcome.items_read = static_cast<std::int64_t>(positions.size());
    outcome.items = record.items;
    if (options.before_commit) options.before_commit(outcome);
    store.commit();
    return true;
}
