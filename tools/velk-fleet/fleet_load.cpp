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
#include <deque>
#include <memory>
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

// Lines after an end line within which a header line is drawn from the
// line after that end line (the index's own rule).
constexpr int end_line_reach = 8;

// A scan begun at `from` (the line after an end line, or a file's start)
// counts its lines from there, and for its first lines it cannot tell an
// end line already used by a header from one just before `from`: the
// headers in those lines may be given the wrong start. Their starts are
// worked out here from the lines themselves by the index's rule, with the
// end line just before `from`; `positions` holds the scan's first `count`
// items. Past those lines the scan's own are those of the whole file.
bool place_first_items(int fd, std::int64_t from, std::int64_t* positions, std::size_t count, std::string& problem) {
    std::int64_t end_next = from;   // where the last unused end line leads; -1: none
    int end_line = 0;               // its line's number; `from`'s line is 1
    int line = 1;
    std::size_t header = 0;
    bool line_start = true, in_end_line = false;
    char text[4096];
    for (std::int64_t at = from; line <= end_line_reach && header < count;) {
        const ssize_t n = ::pread(fd, text, sizeof text, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n && line <= end_line_reach && header < count; ++i) {
            const char c = text[i];
            if (line_start) {
                if (c == 'S') {
                    const bool drawn_after_end = end_next >= 0 && line - end_line <= end_line_reach;
                    positions[header++] = drawn_after_end ? end_next : at + i;
                    if (drawn_after_end) end_next = -1;
                }
                in_end_line = c == 'F';
            }
            line_start = c == '\n';
            if (line_start) {
                if (in_end_line) {
                    end_next = at + i + 1;
                    end_line = line;
                }
                in_end_line = false;
                ++line;
            }
        }
        at += n;
    }
    return true;
}

// The items of a log as its index scan finds them, and their rows: the scan
// runs on a thread of its own and hands out the entries a piece at a time;
// worker threads count each piece's rows as soon as it is listed, a bounded
// number of pieces ahead of the caller, who takes them in item order. So
// the scan, the counting and the caller's storing go on side by side.
class item_pipeline {
public:
    item_pipeline(export_log& log, std::int64_t from, std::int64_t first_number, unsigned threads)
        : log_(log), fd_(fileno(log.file)), from_(from), first_number_(first_number) {
        if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency() - 1);
        threads = std::min(threads, 64u);
        slots_.resize(pieces_ahead_per_worker * threads);
        turns_ = std::make_unique<std::condition_variable[]>(slots_.size());
        scanner_ = std::thread([this] { scan(); });
        for (unsigned w = 0; w < threads; ++w) workers_.emplace_back([this] { work(); });
    }
    ~item_pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_all_workers();
        for (std::thread& t : workers_) t.join();
        scanner_.join();
    }

    // Where the scan's first item starts and its label; false when it
    // found none (or failed: take tells why).
    bool first_item(std::int64_t& position, std::string& label) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !listed_.empty() || scan_done_; });
        if (listed_.empty()) return false;
        position = listed_.front().positions.front();
        label = export_label_of(listed_.front().entries.front());
        return true;
    }

    enum class taken { rows, end, failed };
    // Piece k's rows, waited for: `end` once the scan has ended before it,
    // `failed` with the reason on a read error. Pieces are taken in order.
    taken take(std::size_t k, const std::vector<fleet_item_row>*& rows, std::string& problem) {
        std::unique_lock<std::mutex> lock(mutex_);
        slot& s = slots_[k % slots_.size()];
        done_.wait(lock, [&] { return (s.done && s.piece == k) || (scan_done_ && k >= listed_.size()); });
        if (s.done && s.piece == k) {
            if (!s.ok) {
                problem = log_.path + ": read error" + (s.error ? std::string(": ") + std::strerror(s.error) : "");
                return taken::failed;
            }
            rows = &s.rows;
            return taken::rows;
        }
        if (!scan_ok_) {
            problem = scan_problem_;
            return taken::failed;
        }
        return taken::end;
    }
    // Piece k has been stored: its slot may take the next.
    void release(std::size_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[k % slots_.size()].done = false;
            released_ = k + 1;
        }
        // The worker of piece k + slots waits for this slot.
        turns_[k % slots_.size()].notify_all();
    }

    // Once take has said `end`: the items found, where each starts and
    // whether an end line closed it (from 0 in this run's list).
    std::size_t items() const { return items_; }
    std::int64_t position(std::size_t i) const { return listed_[i / items_per_piece].positions[i % items_per_piece]; }
    bool ended(std::size_t i) const { return listed_[i / items_per_piece].ended[i % items_per_piece] != 0; }

private:
    struct piece {
        std::vector<std::int64_t> positions;
        std::vector<const item_entry*> entries;
        std::vector<char> ended;
    };
    struct slot {
        std::size_t piece = 0;
        bool done = false, ok = true;
        int error = 0;
        std::vector<fleet_item_row> rows;
    };

    // On the scanning thread: the entries made since the last call go into
    // the piece being filled, and each full piece is handed out.
    static void listed(void* context, const index_progress& progress) {
        auto& self = *static_cast<item_pipeline*>(context);
        while (self.list_count_ < static_cast<std::size_t>(progress.entries)) {
            // The `next` of the last entry listed is read only once the
            // scan has said that the entry after it is made.
            const item_entry* entry = self.list_count_ == 0 ? progress.head : item_next(self.list_last_);
            self.filling_.positions.push_back(entry->pos);
            self.filling_.entries.push_back(entry);
            self.list_last_ = entry;
            ++self.list_count_;
            if (self.filling_.entries.size() == items_per_piece) self.hand_out();
        }
    }

    void hand_out() {
        if (filling_.entries.empty()) return;
        // The first piece of a scan begun after the file's start: the
        // items of its first lines placed as the whole file's scan does.
        if (from_ > 0 && list_count_ == filling_.entries.size() &&
            !place_first_items(fd_, from_, filling_.positions.data(), filling_.positions.size(), fix_problem_))
            fix_problem_ = log_.path + ": " + fix_problem_;
        filling_.ended.assign(filling_.entries.size(), 0);
        std::size_t k;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            k = listed_.size();
            listed_.push_back(std::move(filling_));
        }
        filling_ = piece{};
        turns_[k % slots_.size()].notify_all();
        done_.notify_all();
    }

    void wake_all_workers() {
        for (std::size_t s = 0; s < slots_.size(); ++s) turns_[s].notify_all();
    }

    void scan() {
        std::string problem;
        bool ok = export_scan_log(log_, problem, listed, this);
        hand_out();
        if (ok && !fix_problem_.empty()) {
            ok = false;
            problem = fix_problem_;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            scan_done_ = true;
            scan_ok_ = ok;
            scan_problem_ = problem;
            items_ = list_count_;
        }
        wake_all_workers();
        done_.notify_all();
    }

    void work() {
        log_lines reader;
        std::vector<item_stats> stats;
        std::vector<fleet_item_row> rows;
        for (;;) {
            std::size_t k;
            piece* p;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                k = next_++;
                turns_[k % slots_.size()].wait(lock, [&] {
                    return stop_ || ((k < listed_.size() || scan_done_) && k < released_ + slots_.size());
                });
                if (stop_ || k >= listed_.size()) return;
                p = &listed_[k];   // a deque's elements stay where they are as it grows
            }
            const std::size_t n = p->positions.size();
            stats.assign(n, item_stats{});
            const bool ok = item_stats_of_range(reader, fd_, p->positions.data(), n, stats.data());
            rows.clear();
            if (ok) {
                rows.reserve(n);
                const std::int64_t first = first_number_ + static_cast<std::int64_t>(k * items_per_piece);
                for (std::size_t i = 0; i < n; ++i) {
                    rows.push_back(row_of(first + static_cast<std::int64_t>(i), p->positions[i], p->entries[i], stats[i]));
                    p->ended[i] = stats[i].ended;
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
            done_.notify_all();
        }
    }

    export_log& log_;
    const int fd_;
    const std::int64_t from_, first_number_;

    // The scanning thread's own.
    piece filling_;
    std::size_t list_count_ = 0;
    const item_entry* list_last_ = nullptr;
    std::string fix_problem_;

    std::mutex mutex_;
    // The worker of piece k waits on turns_[k % slots] for the piece to be
    // listed and its slot to be free: one wakes the worker it concerns, not all.
    std::unique_ptr<std::condition_variable[]> turns_;
    std::condition_variable done_;   // the caller waits for a piece's rows or the scan's end
    std::deque<piece> listed_;
    bool scan_done_ = false, scan_ok_ = true;
    std::string scan_problem_;
    std::size_t items_ = 0;
    std::vector<slot> slots_;
    std::size_t next_ = 0, released_ = 0;
    bool stop_ = false;

    std::thread scanner_;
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

// Whether the scan's first item is the stored item `number`: at the same
// place with the same header text, or the text it had then grown (a load
// that came while the header line was being written).
bool same_item(fleet_store& store, std::int64_t station_id, const std::string& name, std::int64_t number,
               item_pipeline& pipeline) {
    std::int64_t position = 0;
    std::string label;
    if (!pipeline.first_item(position, label)) return false;
    const std::optional<fleet_item_row> stored = store.find_item(station_id, name, number);
    return stored && stored->position == position && label.compare(0, stored->label.size(), stored->label) == 0;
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
    fleet_log_record record;
    record.name = name;
    record.size = size;
    record.head_hash = head_hash;
    record.modified = utc_text(st.st_mtim);
    for (;;) {
        item_list_free(&log.head);   // a scan's before it was read anew
        if (::fseeko(log.file, static_cast<off_t>(from), SEEK_SET) != 0) {
            problem = path + ": " + std::strerror(errno);
            store.rollback();
            return false;
        }
        item_pipeline pipeline(log, from, first_number, options.threads);
        if (from > 0 && !same_item(store, station_id, name, first_number, pipeline)) {
            // The item the last run stopped at is not where it was: the log
            // was written over, not grown. It is loaded anew.
            change = fleet_log_change::replaced;
            from = 0;
            first_number = 1;
            continue;
        }
        outcome.change = change;
        record.loaded_through = from;
        record.resume_item = first_number;
        record.items = first_number - 1;
        const std::int64_t log_id = store.replace_log(station_id, record, change != fleet_log_change::grown);
        if (change == fleet_log_change::grown) store.drop_items_from(log_id, first_number);

        std::size_t open_item = SIZE_MAX;   // the first item (from 0 in this run) that no end line closed
        for (std::size_t k = 0;; ++k) {
            const std::vector<fleet_item_row>* rows = nullptr;
            const item_pipeline::taken got = pipeline.take(k, rows, problem);
            if (got == item_pipeline::taken::end) break;
            if (got == item_pipeline::taken::failed) {
                store.rollback();
                return false;
            }
            store.append_items(log_id, rows->data(), rows->size());
            if (open_item == SIZE_MAX)
                for (std::size_t i = 0; i < rows->size(); ++i)
                    if (!pipeline.ended(k * items_per_piece + i)) {
                        open_item = k * items_per_piece + i;
                        break;
                    }
            pipeline.release(k);
        }
        const std::size_t items = pipeline.items();
        if (items > 0) {
            // The next run reads again from the first item that may still
            // change (the last one at the latest), or from an earlier one
            // after an end line: there its scan starts as this one's did.
            // Item 0 of this run is such a place.
            std::size_t resume = std::min(open_item, items - 1);
            while (resume > 0 && !after_end_line(fd, pipeline.position(resume))) --resume;
            record.loaded_through = pipeline.position(resume);
            record.resume_item = first_number + static_cast<std::int64_t>(resume);
            record.items = first_number - 1 + static_cast<std::int64_t>(items);
            store.replace_log(station_id, record, false);
        }
        outcome.first_item = first_number;
        outcome.items_read = static_cast<std::int64_t>(items);
        outcome.items = record.items;
        break;
    }
    if (options.before_commit) options.before_commit(outcome);
    store.commit();
    return true;
}
