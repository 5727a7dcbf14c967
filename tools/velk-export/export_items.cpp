#include "export_items.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/cp437.h"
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

// Pieces in flight (being counted, done or being written), per worker.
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

// The label's bytes in the header text: from position 2 to the end of the
// line (its LF not counted), less one trailing blank; empty when the line
// ends before it.
void label_range(const item_entry* entry, std::size_t& from, std::size_t& length) {
    const char* text = entry->text;
    length = ::strnlen(text, sizeof entry->text);
    if (length > 0 && text[length - 1] == '\n') --length;
    from = header_label_position;
    if (length > from && text[length - 1] == ' ') --length;
    if (length < from) length = from;
}

// The label's characters, PC characters above 127 as UTF-8, each double
// quote doubled when `double_quotes`.
char* put_label_text(char* out, const char* text, std::size_t from, std::size_t length, bool double_quotes) {
    for (std::size_t i = from; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '"' && double_quotes) *out++ = '"';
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
    return out;
}

// The label as a CSV field: in double quotes, its own doubled, when it
// holds a comma, a double quote, CR or LF (RFC 4180).
char* put_label(char* out, const item_entry* entry) {
    std::size_t from, length;
    label_range(entry, from, length);
    if (length <= from) return out;
    const char* text = entry->text;
    bool quoted = false;
    for (std::size_t i = from; i < length; ++i)
        if (text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n') quoted = true;
    if (quoted) *out++ = '"';
    out = put_label_text(out, text, from, length, quoted);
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

// The pieces in flight, each in a slot of its own: piece k in slot
// k % slots. A worker takes piece k only once piece k - slots has been
// written, so a slot is never wanted by two pieces at once, and the rows
// held in memory stay bounded however slow the output is.
//
// The index is built while the pieces are worked on: the scan (on the
// program thread) tells how far it has come, and the entries it has made are
// listed for the workers piece by piece; a piece is begun once all its
// entries are listed, the last one once the scan has ended. A writer thread
// writes the pieces done in item order.
//
// No lock is shared: pieces are handed out by an atomic counter, and who
// waits, waits on an atomic value (a futex). A mutex here would be held,
// now and then, by a worker that its processor's scheduler has just set
// aside, and every thread would then wait for it; on a busy machine that
// makes the run several times as long.
struct piece_slot {
    std::unique_ptr<char[]> text;   // room for a row_limit per item, made on first use
    std::size_t length = 0;         // bytes of rows in it
    bool ok = true;
    int error = 0;                  // errno of the read that failed
    std::atomic<bool> done{false};  // set by the worker, cleared by the writer once written
};

// `listed` once the scan has ended: the count of entries with this bit.
constexpr std::size_t scan_ended = std::size_t{1} << 62;
constexpr std::size_t stopped = ~std::size_t{0} / 2;   // `written` when no more is written
constexpr std::size_t most_pieces = (static_cast<std::size_t>(INT_MAX) + items_per_piece - 1) / items_per_piece;

struct piece_queue {
    std::vector<piece_slot> slots;
    std::atomic<std::size_t> next{0};      // the next piece a worker takes
    std::atomic<std::size_t> written{0};   // pieces written; `stopped` when the writing stops
    // The entries of each piece, in item order, made by the lister and freed
    // by the writer once the piece is written.
    std::unique_ptr<const item_entry**[]> piece_entries = std::make_unique<const item_entry**[]>(most_pieces);
    // Entries listed so far (published a whole piece at a time), with
    // scan_ended once the scan is over. Written by the lister only.
    std::atomic<std::size_t> listed{0};
    // The lister's own place: entries listed, and the last of them.
    std::size_t list_count = 0;
    const item_entry* list_last = nullptr;
};

constexpr std::size_t piece_text_size = items_per_piece * row_limit;

// On the scanning thread: lists the entries made since the last call and
// publishes the pieces they complete.
void list_entries(void* context, const index_progress& progress) {
    piece_queue& queue = *static_cast<piece_queue*>(context);
    const item_entry* head = progress.head;
    const std::size_t made = static_cast<std::size_t>(progress.entries);
    const std::size_t before = queue.list_count;
    while (queue.list_count < made) {
        // The `next` of the last entry listed is read only once the scan
        // has said that the entry after it is made.
        const item_entry* entry = queue.list_count == 0 ? head : item_next(queue.list_last);
        const std::size_t k = queue.list_count / items_per_piece, i = queue.list_count % items_per_piece;
        if (i == 0) queue.piece_entries[k] = new const item_entry*[items_per_piece];
        queue.piece_entries[k][i] = entry;
        queue.list_last = entry;
        ++queue.list_count;
    }
    if (queue.list_count / items_per_piece != before / items_per_piece) {
        queue.listed.store(queue.list_count, std::memory_order_release);
        queue.listed.notify_all();
    }
}

void end_listing(piece_queue& queue) {
    queue.listed.store(queue.list_count | scan_ended, std::memory_order_release);
    queue.listed.notify_all();
}

// Waits until piece k's entries are all listed. Returns the number of items
// in it: 0 when there is no piece k (the scan ended before it).
std::size_t wait_for_piece(piece_queue& queue, std::size_t k) {
    const std::size_t first = k * items_per_piece;
    for (;;) {
        const std::size_t l = queue.listed.load(std::memory_order_acquire);
        if (l & scan_ended) {
            const std::size_t count = l & ~scan_ended;
            return count > first ? std::min(count - first, items_per_piece) : 0;
        }
        if (l >= first + items_per_piece) return items_per_piece;
        queue.listed.wait(l);
    }
}

void run_worker(const export_log& log, piece_queue& queue) {
    log_lines reader;
    std::vector<item_stats> stats;
    std::vector<std::int64_t> positions;
    const int fd = fileno(log.file);
    const std::size_t slots = queue.slots.size();
    for (;;) {
        const std::size_t k = queue.next.fetch_add(1);
        if (k >= most_pieces) return;
        for (std::size_t w; k >= (w = queue.written.load(std::memory_order_acquire)) + slots;) queue.written.wait(w);
        if (queue.written.load(std::memory_order_acquire) >= stopped) return;
        const std::size_t items = wait_for_piece(queue, k);
        if (items == 0) return;

        piece_slot& slot = queue.slots[k % slots];
        const item_entry* const* entries = queue.piece_entries[k];
        const std::size_t first = k * items_per_piece;
        positions.resize(items);
        for (std::size_t i = 0; i < items; ++i) positions[i] = entries[i]->pos;
        stats.resize(items);
        slot.ok = item_stats_of_range(reader, fd, positions.data(), items, stats.data());
        slot.error = reader.error;
        if (slot.ok) {
            if (!slot.text) slot.text = std::make_unique_for_overwrite<char[]>(piece_text_size);
            char* out = slot.text.get();
            for (std::size_t i = 0; i < items; ++i) out = put_row(out, first + i + 1, entries[i], stats[i]);
            slot.length = static_cast<std::size_t>(out - slot.text.get());
        }
        slot.done.store(true, std::memory_order_release);
        slot.done.notify_one();   // only the writer waits for it
    }
}

// Writes the pieces in item order as they are done, until the last one or
// a failure (the reason in `problem`, the workers told to stop).
void run_writer(const export_log& log, piece_queue& queue, std::FILE* out, bool& ok, std::string& problem) {
    for (std::size_t k = 0; ok; ++k) {
        if (wait_for_piece(queue, k) == 0) break;
        piece_slot& slot = queue.slots[k % queue.slots.size()];
        slot.done.wait(false, std::memory_order_acquire);
        if (!slot.ok) {
            problem = log.path + ": read error" + (slot.error ? std::string(": ") + std::strerror(slot.error) : "");
            ok = false;
        } else if (std::fwrite(slot.text.get(), 1, slot.length, out) != slot.length) {
            problem = std::string("cannot write the CSV: ") + std::strerror(errno);
            ok = false;
        }
        delete[] queue.piece_entries[k];
        queue.piece_entries[k] = nullptr;
        slot.done.store(false, std::memory_order_relaxed);
        queue.written.store(ok ? k + 1 : stopped, std::memory_order_release);
        queue.written.notify_all();
    }
    // Workers still waiting for room give up.
    queue.written.store(stopped, std::memory_order_release);
    queue.written.notify_all();
}

}  // namespace

bool export_items(export_log& log, std::FILE* out, unsigned threads, std::string& problem) {
    if (std::fputs(export_items_header, out) == EOF) {
        problem = std::string("cannot write the CSV: ") + std::strerror(errno);
        return false;
    }
    piece_queue queue;
    // By default a worker for every core but one, which is left to the
    // scan: a worker that has to wait for a core holds up the rows behind
    // its piece.
    if (threads == 0) threads = std::thread::hardware_concurrency() - 1;
    if (threads < 1 || threads > 1024) threads = 1;
    queue.slots = std::vector<piece_slot>(pieces_ahead_per_worker * threads);

    // The workers read the log through one descriptor with positioned reads
    // beside the scan's own reads.
    bool ok = true;
    std::string write_problem;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) workers.emplace_back(run_worker, std::cref(log), std::ref(queue));
    std::thread writer(run_writer, std::cref(log), std::ref(queue), out, std::ref(ok), std::ref(write_problem));

    std::string scan_problem;
    const bool scanned = export_scan_log(log, scan_problem, list_entries, &queue);
    end_listing(queue);
    writer.join();
    for (std::thread& t : workers) t.join();
    // The pieces the writer did not reach (it stopped on a failure).
    const std::size_t listed_pieces = (queue.list_count + items_per_piece - 1) / items_per_piece;
    for (std::size_t k = 0; k < listed_pieces; ++k) delete[] queue.piece_entries[k];
    if (!scanned) {
        problem = scan_problem;
        return false;
    }
    if (!ok) {
        problem = write_problem;
        return false;
    }
    if (std::fflush(out) != 0) {
        problem = std::string("cannot write the CSV: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string export_label_of(const item_entry* entry) {
    std::size_t from, length;
    label_range(entry, from, length);
    char text[sizeof entry->text * 3];
    return std::string(text, static_cast<std::size_t>(put_label_text(text, entry->text, from, length, false) - text));
}
