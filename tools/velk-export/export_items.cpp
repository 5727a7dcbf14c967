#include "export_items.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "item_stats.h"
#include "logging/counter_record.h"

const char export_items_header[] =
    "item,position,channel,kind,label,"
    "ch1_samples,ch1_peak,ch1_peak_time,ch2_samples,ch2_peak,ch2_peak_time,"
    "ch3_samples,ch3_peak,ch3_peak_time,ch4_samples,ch4_peak,ch4_peak_time,length\r\n";

const char* export_kind_of(const item_entry* entry) {
    const header_marks marks = header_marks_of(entry->text, ::strnlen(entry->text, sizeof entry->text));
    if (marks.event && marks.dummy) return "event+dummy";
    if (marks.event) return "event";
    if (marks.dummy) return "dummy";
    return marks.real_fish ? "real" : "unmarked";
}


namespace {

// Items per piece of work: large enough that a worker's pass over its
// lines dominates, small enough to spread a log over every core.
constexpr std::size_t items_per_piece = 2048;

// Pieces done ahead of the one being written, per worker: the workers run
// on while the output is slow, but the rows held in memory stay bounded.
constexpr std::size_t pieces_ahead_per_worker = 4;

// The most one row can take: the numbers at their widest, the label's 31
// characters each as a 3-byte UTF-8 sequence (or a doubled quote) in quotes.
constexpr std::size_t row_limit = 512;
static_assert(sizeof(item_entry::text) * 3 + 2 + 20 + 14 + 2 + 12 + 4 * (20 + 5 + 20 + 3) + 21 + 2 + 5 < row_limit);

// Numbers in decimal, two digits a step. Most of a row's numbers are
// small: one digit costs one store.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* put_unsigned(char* out, std::uint64_t number) {
    if (number < 10) {
        *out = static_cast<char>('0' + number);
        return out + 1;
    }
    char digits[20];
    char* at = digits + sizeof digits;
    while (number >= 100) {
        at -= 2;
        std::memcpy(at, digit_pairs + 2 * (number % 100), 2);
        number /= 100;
    }
    if (number >= 10) {
        at -= 2;
        std::memcpy(at, digit_pairs + 2 * number, 2);
    } else {
        *--at = static_cast<char>('0' + number);
    }
    const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - at);
    std::memcpy(out, at, n);
    return out + n;
}

char* put(char* out, std::int64_t number) {
    if (number >= 0) return put_unsigned(out, static_cast<std::uint64_t>(number));
    *out++ = '-';
    return put_unsigned(out, 0 - static_cast<std::uint64_t>(number));
}

// The header text from position 2 to the end of the line (its LF not
// counted), less one trailing blank, with PC characters above 127 written
// as UTF-8; in double quotes, its own doubled, when it holds a comma, a
// double quote, CR or LF (RFC 4180).
char* put_label(char* out, const item_entry* entry) {
    const char* text = entry->text;
    std::size_t length = ::strnlen(text, sizeof entry->text);
    if (length > 0 && text[length - 1] == '\n') --length;
    std::size_t from = header_label_position;
    if (length > from && text[length - 1] == ' ') --length;
    if (length <= from) return out;
    bool quoted = false;
    for (std::size_t i = from; i < length; ++i)
        if (text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n') quoted = true;
    if (quoted) *out++ = '"';
    for (std::size_t i = from; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '"') *out++ = '"';
            *out++ = static_cast<char>(c);
            continue;
        }
        const auto u = static_cast<unsigned>(cp437_to_unicode[c]);
        if (u < 0x800) {
            *out++ = static_cast<char>(0xC0 | (u >> 6));
        } else {
            *out++ = static_cast<char>(0xE0 | (u >> 12));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    if (quoted) *out++ = '"';
    return out;
}

char* put_text(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

char* put_row(char* out, std::size_t number, const item_entry* entry, const item_stats& st) {
    out = put(out, static_cast<std::int64_t>(number));
    *out++ = ',';
    out = put(out, static_cast<std::int64_t>(entry->pos));
    *out++ = ',';
    const int c = header_channel(entry->text);
    if (c >= 0) *out++ = static_cast<char>('1' + c);
    *out++ = ',';
    out = put_text(out, export_kind_of(entry));
    *out++ = ',';
    out = put_label(out, entry);
    for (const channel_stats& ch : st.channel) {
        *out++ = ',';
        out = put(out, ch.samples);
        *out++ = ',';
        if (ch.samples > 0) out = put(out, ch.peak);
        *out++ = ',';
        if (ch.samples > 0) out = put(out, ch.peak_time);
    }
    *out++ = ',';
    out = put(out, st.moments);
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// One piece of work: the rows of items [first, last) as CSV text.
struct piece {
    std::unique_ptr<char[]> text;   // room for a row_limit per item (a pool buffer); `length` bytes used
    std::size_t length = 0;
    bool done = false;
    bool ok = true;
    int error = 0;   // errno of the read that failed
};

// What the workers and the writer share, under `lock`.
struct piece_queue {
    std::mutex lock;
    std::condition_variable piece_done, room;
    std::vector<piece> pieces;
    std::size_t next = 0;      // the next piece a worker takes
    std::size_t written = 0;   // pieces handed to the writer
    std::size_t ahead = 0;     // how far past `written` a worker may take one
    bool stop = false;         // the output failed: take no more
    // Text buffers written out, for the next pieces: at most `ahead` plus
    // one per worker are ever made, so the rows' memory is reused, not
    // asked of the system afresh for every piece.
    std::vector<std::unique_ptr<char[]>> spare;
};

constexpr std::size_t piece_text_size = items_per_piece * row_limit;

void run_worker(const export_log& log, const std::vector<std::int64_t>& positions, piece_queue& queue) {
    log_lines reader;
    std::vector<item_stats> stats;
    const int fd = fileno(log.file);
    for (;;) {
        std::size_t k;
        std::unique_ptr<char[]> text;
        {
            std::unique_lock<std::mutex> hold(queue.lock);
            queue.room.wait(hold, [&] {
                return queue.stop || queue.next >= queue.pieces.size() || queue.next < queue.written + queue.ahead;
            });
            if (queue.stop || queue.next >= queue.pieces.size()) return;
            k = queue.next++;
            if (!queue.spare.empty()) {
                text = std::move(queue.spare.back());
                queue.spare.pop_back();
            }
        }
        if (!text) text = std::make_unique_for_overwrite<char[]>(piece_text_size);
        const std::size_t first = k * items_per_piece, last = std::min(positions.size(), first + items_per_piece);
        stats.resize(last - first);
        piece done;
        if (!item_stats_of_range(reader, fd, positions.data() + first, last - first, stats.data())) {
            done.ok = false;
            done.error = reader.error;
        } else {
            done.text = std::move(text);
            char* out = done.text.get();
            for (std::size_t i = first; i < last; ++i) out = put_row(out, i + 1, log.items[i], stats[i - first]);
            done.length = static_cast<std::size_t>(out - done.text.get());
        }
        done.done = true;
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.pieces[k] = std::move(done);
            if (text) queue.spare.push_back(std::move(text));   // unused: the read failed
        }
        queue.piece_done.notify_one();   // only the writer waits for it
    }
}

}  // namespace

bool export_items(const export_log& log, std::FILE* out, unsigned threads, std::string& problem) {
    if (std::fputs(export_items_header, out) == EOF) {
        problem = std::string("cannot write the CSV: ") + std::strerror(errno);
        return false;
    }
    const std::size_t count = log.items.size();
    std::vector<std::int64_t> positions(count);
    for (std::size_t i = 0; i < count; ++i) positions[i] = log.items[i]->pos;

    piece_queue queue;
    queue.pieces.resize((count + items_per_piece - 1) / items_per_piece);
    // By default a worker for every core but one, which is left to this
    // thread's writing: a worker that has to wait for a core holds up the
    // rows behind its piece.
    if (threads == 0) threads = std::thread::hardware_concurrency() - 1;
    if (threads < 1 || threads > 1024) threads = 1;
    if (threads > queue.pieces.size()) threads = static_cast<unsigned>(std::max<std::size_t>(queue.pieces.size(), 1));
    queue.ahead = pieces_ahead_per_worker * threads;

    // The workers read the log through one descriptor with positioned reads;
    // this thread writes the pieces in item order as they are done.
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) workers.emplace_back(run_worker, std::cref(log), std::cref(positions), std::ref(queue));
    bool ok = true;
    for (std::size_t k = 0; k < queue.pieces.size() && ok; ++k) {
        piece p;
        {
            std::unique_lock<std::mutex> hold(queue.lock);
            queue.piece_done.wait(hold, [&] { return queue.pieces[k].done; });
            p = std::move(queue.pieces[k]);
            queue.pieces[k] = piece{};
        }
        if (!p.ok) {
            problem = log.path + ": read error" + (p.error ? std::string(": ") + std::strerror(p.error) : "");
            ok = false;
        } else if (std::fwrite(p.text.get(), 1, p.length, out) != p.length) {
            problem = std::string("cannot write the CSV: ") + std::strerror(errno);
            ok = false;
        }
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.written = k + 1;
            if (p.text) queue.spare.push_back(std::move(p.text));
        }
        queue.room.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.stop = true;
    }
    queue.room.notify_all();
    for (std::thread& t : workers) t.join();
    if (ok && std::fflush(out) != 0) {
        problem = std::string("cannot write the CSV: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}
