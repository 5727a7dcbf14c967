#include "plot/log_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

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

// A chunk's memory and how it goes back.
void free_chunk(item_chunk* chunk) {
    if (chunk->from_hook) {
        std::free(chunk);
    } else {
        memory_block_free(chunk, item_chunk_bytes);
    }
}

static_assert(item_chunk_bytes == memory_block_size, "a chunk is one platform memory block");

}  // namespace

void item_list_free(item_entry** list_head) {
    if (*list_head) {
        item_chunk* chunk = item_chunk_of(*list_head);
        while (chunk) {
            item_chunk* next = chunk->next.load(std::memory_order_relaxed);
            free_chunk(chunk);
            chunk = next;
        }
    }
    *list_head = nullptr;
}

namespace {

// A header item is drawn from the line after the most recent end line when
// it comes within this many lines of it: the lines in between belong to it.
constexpr int end_line_reach = 8;

// A large log's chunks are made present by a helper thread, one chunk
// ahead of the scan: fresh memory from the host costs a page fault per page
// (on a virtual machine an exit to the hypervisor as well), about as much
// work as reading megabytes of the file, and the helper does it beside the
// scan instead of in it. The helper starts when the first chunk is full, so a
// small log starts no thread; it takes no signal.
class chunk_supply {
public:
    chunk_supply() = default;
    chunk_supply(const chunk_supply&) = delete;
    chunk_supply& operator=(const chunk_supply&) = delete;
    ~chunk_supply() { stop(); }

    // A block of item_chunk_bytes from the platform, or null.
    void* take() {
        if (!helper_.joinable()) {
            if (!asked_) {
                asked_ = true;
                start();
            }
            return memory_block_alloc(item_chunk_bytes);
        }
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !wanted_; });
        void* block = ready_;
        ready_ = nullptr;
        wanted_ = true;
        hold.unlock();
        changed_.notify_one();
        // The helper found no memory: the scan tries once more itself.
        return block ? block : memory_block_alloc(item_chunk_bytes);
    }

    void stop() {
        if (!helper_.joinable()) return;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_one();
        helper_.join();
        memory_block_free(ready_, item_chunk_bytes);
        ready_ = nullptr;
    }

private:
    void start() {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        wanted_ = true;
        try {
            helper_ = std::thread([this] { run(); });
        } catch (const std::exception&) {   // no thread: the scan takes its chunks itself
            wanted_ = false;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return wanted_ || stopping_; });
            if (stopping_) return;
            hold.unlock();
            void* block = memory_block_alloc(item_chunk_bytes);
            hold.lock();
            ready_ = block;
            wanted_ = false;
            changed_.notify_one();
        }
    }

    std::thread helper_;
    std::mutex lock_;
    std::condition_variable changed_;
    void* ready_ = nullptr;   // the block made ahead
    bool wanted_ = false;     // the helper is making one
    bool stopping_ = false;
    bool asked_ = false;
};

// The chunk the next entry goes into: the list's last, or a new one linked
// behind it once its first entry is made (publish_entry). Null when the pool
// cannot grow.
item_chunk* chunk_with_room(item_chunk* last, void* (*allocate)(std::size_t), chunk_supply& supply) {
    if (last && last->used.load(std::memory_order_relaxed) < item_chunk_capacity) return last;
    const bool from_hook = allocate != nullptr;
    void* memory = from_hook ? allocate(item_chunk_bytes) : last ? supply.take() : memory_block_alloc(item_chunk_bytes);
    if (!memory) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(memory) % item_chunk_bytes != 0) {
        std::free(memory);   // an entry could not find its chunk in it
        return nullptr;
    }
    auto* chunk = new (memory) item_chunk;
    chunk->next.store(nullptr, std::memory_order_relaxed);
    chunk->prev = last;
    chunk->used.store(0, std::memory_order_relaxed);
    chunk->from_hook = from_hook;
    return chunk;
}

// Makes the entry just written at the end of `chunk` part of the list.
void publish_entry(item_chunk* chunk, std::uint32_t used) {
    chunk->used.store(used + 1, std::memory_order_release);
    if (used == 0 && chunk->prev) chunk->prev->next.store(chunk, std::memory_order_release);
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

namespace {

// Where the start of the last line of [from, end) lies: behind its last LF,
// or `from` when it holds none. False when the file cannot be read.
bool last_line_start(int fd, std::int64_t from, std::int64_t end, std::int64_t& start) {
    char bytes[4096];
    while (end > from) {
        const std::int64_t n = std::min<std::int64_t>(end - from, sizeof bytes);
        if (::pread(fd, bytes, static_cast<std::size_t>(n), end - n) != n) return false;
        const void* lf = ::memrchr(bytes, '\n', static_cast<std::size_t>(n));
        if (lf) {
            start = end - n + (static_cast<const char*>(lf) - bytes) + 1;
            return true;
        }
        end -= n;
    }
    start = from;
    return true;
}

void tell(const index_build_options& options, const log_index_build& build, bool finished) {
    if (options.progress) options.progress(options.progress_context, {build.head, build.counts.items, finished});
}

// Reads the file's lines from `start` (a line start) to its end into the
// list and counts of `growth`, from the state its lines before `start`
// left. When `growing`, also notes where the next reading begins: the
// unfinished last line's start, or the end.
index_append_result index_lines(std::FILE* file, log_index_growth& growth, const index_build_options& options,
                                bool growing, std::int64_t start) {
    log_index_build& build = growth.build;
    log_index_counts& counts = build.counts;
    const std::int64_t lines_before = growth.lines_before;
    std::int64_t last_end_line = growth.last_end_line, last_end_offset = growth.last_end_offset;
    std::int64_t end_line_taken = growth.end_line_taken;
    item_chunk* chunk = growth.last_chunk;
    std::uint32_t used = chunk ? chunk->used.load(std::memory_order_relaxed) : 0;
    item_entry* last = chunk ? item_chunk_entries(chunk) + (used - 1) : nullptr;
    // The header line read unfinished the last time begins this reading.
    const std::int64_t reread_header = growth.open_header ? start : -1;
    std::int64_t last_header_start = -1, header_end_line = 0, header_end_offset = 0;
    std::int64_t told_block = -1;
    chunk_supply supply;

    // The file is read once, front to back: a thread reads the next blocks
    // while this one scans (the reader's destructor stops it on every way
    // out).
    auto reader = std::make_unique<log_reader>();
    log_reader_options reader_options;
    reader_options.read_ahead = true;
    log_reader_start(*reader, file, reader_options);
    log_line_view line;
    log_other_line end_line;
    std::int64_t line_number = 0;
    // Only header lines and the end line most recent before each matter
    // here; every line is counted.
    while (log_reader_next_after(*reader, 'S', 'F', line, line_number, end_line)) {
        // Offsets from 1 TiB on do not fit an entry: the index ends there.
        if (line.start >= item_offset_limit) {
            growth.stopped = true;
            break;
        }
        line_number += lines_before;
        // An end line since the last header: its number and the start of
        // the line after it. (Only the most recent one before a header line
        // can count; the ones before it would have been replaced by it.)
        if (end_line.line_number != 0 && lines_before + end_line.line_number > end_line_taken) {
            end_line_taken = lines_before + end_line.line_number;
            last_end_line = end_line_taken;
            last_end_offset = end_line.next;
        }
        item_entry* entry;
        const bool again = line.start == reread_header;
        if (again) {
            // Its entry is the list's last: made again from the whole line,
            // from the state before it.
            entry = last;
            last_end_line = growth.open_end_line;
            last_end_offset = growth.open_end_offset;
            const header_marks was = header_marks_of(entry->text, std::strlen(entry->text));
            counts.real_fish -= was.real_fish;
            counts.dummy_fish -= was.dummy;
            counts.events -= was.event;
        } else {
            // Progress is told once per 64 KiB of the file at most (and at
            // the end): a person sees the count run, and a large log is not
            // slowed by a screen write per item. (Told before a chunk is
            // taken, so that a break thrown by it leaves none unlinked.)
            if ((line.start >> 16) != told_block) {
                told_block = line.start >> 16;
                tell(options, build, false);
            }
            item_chunk* room = counts.items == INT_MAX ? nullptr : chunk_with_room(chunk, options.allocate, supply);
            if (!room) {
                build.out_of_memory = true;
                growth.stopped = true;
                tell(options, build, true);
                return index_append_result::out_of_memory;
            }
            if (room != chunk) used = 0;
            chunk = room;
            entry = item_chunk_entries(chunk) + used;
        }
        header_end_line = last_end_line;
        header_end_offset = last_end_offset;
        last_header_start = line.start;

        const bool own_start = line_number - last_end_line > end_line_reach;
        entry->pos = own_start ? line.start : last_end_offset;
        last_end_line = own_start ? last_end_line : 0;
        const std::size_t length = keep_header_text(line, entry->text);
        if (!again) {
            publish_entry(chunk, used++);
            if (!build.head) build.head = entry;
            last = entry;
            growth.last_chunk = chunk;
            ++counts.items;
        }

        const header_marks marks = header_marks_of(entry->text, length);
        counts.real_fish += marks.real_fish;
        counts.dummy_fish += marks.dummy;
        counts.events += marks.event;
    }
    if (growing && !growth.stopped) {
        log_reader_extent read = log_reader_extent_of(*reader);
        read.end = std::max(read.end, start);
        std::int64_t resume_at = read.end;
        if (read.error != 0 || !last_line_start(::fileno(file), start, read.end, resume_at)) {
            growth.stopped = growth.read_failed = true;
            tell(options, build, true);
            return index_append_result::read_error;
        }
        const std::int64_t lines_whole = lines_before + read.lines_ended;
        // The end line most recent of all, when no header line came after
        // it, counts for the header lines of the next reading; unless it is
        // the unfinished line, which that reading begins with.
        if (end_line.line_number != 0 && lines_before + end_line.line_number > end_line_taken &&
            lines_before + end_line.line_number <= lines_whole) {
            end_line_taken = lines_before + end_line.line_number;
            last_end_line = end_line_taken;
            last_end_offset = end_line.next;
        }
        growth.open_header = resume_at < read.end && last_header_start == resume_at;
        growth.open_end_line = header_end_line;
        growth.open_end_offset = header_end_offset;
        growth.resume_at = resume_at;
        growth.read_end = read.end;
        growth.lines_before = lines_whole;
        growth.last_end_line = last_end_line;
        growth.last_end_offset = last_end_offset;
        growth.end_line_taken = end_line_taken;
    }
    tell(options, build, true);
    return index_append_result::appended;
}

}  // namespace

bool build_log_index(std::FILE* file, log_index_build& build, const index_build_options& options) {
    log_index_growth whole;
    // build.head follows the build's own, so that a break thrown through it
    // leaves the caller what to free.
    struct keep_head {
        log_index_growth& whole;
        log_index_build& build;
        ~keep_head() { build = whole.build; }
    } keep{whole, build};
    build = log_index_build{};
    return index_lines(file, whole, options, false, 0) == index_append_result::appended;
}

index_append_result append_log_index(std::FILE* file, log_index_growth& growth, const index_build_options& options) {
    if (growth.stopped) {
        return growth.build.out_of_memory ? index_append_result::out_of_memory
               : growth.read_failed       ? index_append_result::read_error
                                          : index_append_result::appended;
    }
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return index_append_result::read_error;
    if (st.st_size < growth.read_end) return index_append_result::cut_short;
    if (st.st_size == growth.read_end) {
        tell(options, growth.build, true);
        return index_append_result::appended;
    }
    if (fseeko(file, growth.resume_at, SEEK_SET) != 0) return index_append_result::read_error;
    return index_lines(file, growth, options, true, growth.resume_at);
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
