#include "logging/counter_record.h"

#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#endif

#include "platform/keyboard_break.h"

counter_line_kind counter_line_kind_of(const char* line) {
    switch (line[0]) {
    case 'S': return counter_header_line;
    case 'D': return counter_data_line;
    case 'F': return counter_end_line;
    default: return counter_other_line;
    }
}

char text_char_at(const char* text, int position) {
    return std::memchr(text, '\0', static_cast<std::size_t>(position)) ? '\0' : text[position];
}

namespace {

int channel_digit_at(const char* line, int position) {
    char digit = text_char_at(line, position);
    return digit >= '1' && digit <= '4' ? digit - '1' : -1;
}

}  // namespace

int header_channel(const char* line) { return channel_digit_at(line, header_channel_position); }
int end_channel(const char* line) { return channel_digit_at(line, end_channel_position); }

bool header_is_event(const char* line) { return text_char_at(line, header_event_position) == 'E'; }
bool header_is_dummy(const char* line) { return text_char_at(line, header_dummy_position) == '*'; }
bool header_is_real_fish(const char* line) {
    return !header_is_event(line) && text_char_at(line, header_dummy_position) == ' ';
}

counter_sample decode_sample_pair(unsigned char h, unsigned char l) {
    counter_sample sample;
    sample.channel = (h >> 4) & 3;
    // High nibble from h, low nibble from l, read as 8-bit two's complement.
    int byte = ((h & 0x0F) << 4) | (l & 0x0F);
    sample.value = byte >= 128 ? byte - 256 : byte;
    return sample;
}

sample_cursor sample_cursor_of(const char* line) {
    sample_cursor cursor;
    cursor.line = line;
    cursor.length = std::strlen(line);
    cursor.position = first_sample_position;
    return cursor;
}

bool next_sample(sample_cursor& cursor, counter_sample& sample) {
    if (cursor.position >= cursor.length) return false;
    auto h = static_cast<unsigned char>(cursor.line[cursor.position]);
    // With an odd length the last h meets the terminating NUL as its l.
    auto l = static_cast<unsigned char>(cursor.line[cursor.position + 1]);
    sample = decode_sample_pair(h, l);
    cursor.position += 2;
    return true;
}

// ---- Reading a log file -------------------------------------------------

log_reader::~log_reader() { log_reader_stop(*this); }

void log_reader_stop(log_reader& reader) {
    read_ahead_close(reader.source);
    reader.source = nullptr;
    reader.block = nullptr;
    reader.at = reader.end = 0;
    reader.eof = true;
}

void log_reader_start(log_reader& reader, std::FILE* file, const log_reader_options& options) {
    log_reader_stop(reader);
    std::size_t block_size = options.block_size;
    if (block_size == 0) block_size = options.read_ahead ? log_ahead_block_size : log_block_size;
    // The block scan's offsets in a block are 32-bit.
    if (block_size > (std::size_t{1} << 30)) block_size = std::size_t{1} << 30;
    reader.source = read_ahead_open(file, block_size, options.buffers, options.read_ahead);
    // Empty until the first block is taken.
    reader.block = nullptr;
    reader.block_offset = 0;
    reader.at = reader.end = 0;
    reader.eof = false;
    reader.cutting = false;
    reader.scan_pos = 0;
    reader.line_start_pending = true;
    reader.last_hit_open = false;
    reader.lines_ended = 0;
    reader.hits = reader.next_hit = 0;
    reader.busy_count = reader.next_busy = 0;
    reader.other_line = reader.other_next = 0;
}

namespace {

// Takes the next block, with what is unread of this one ([at, end), the
// start of an unfinished line) put in the room before its data. An
// unfinished line longer than that room keeps only its first log_keep_room
// bytes, its text, and is marked as being cut: its rest is passed over up
// to its LF. Returns false when nothing more could be read.
bool refill(log_reader& reader) {
    if (reader.eof) return false;
    check_break();
    std::size_t kept = reader.end - reader.at;
    if (kept > log_keep_room) {
        if (!reader.cutting) {
            reader.cutting = true;
            reader.cut_start = reader.block_offset + static_cast<std::int64_t>(reader.at);
        }
        kept = log_keep_room;
    }
    read_ahead_block next;
    if (!read_ahead_next(reader.source, kept > 0 ? reader.block + reader.at : nullptr, kept, next)) {
        reader.eof = true;
        return false;
    }
    reader.block = next.data - log_keep_room;
    reader.block_offset = next.offset - static_cast<std::int64_t>(log_keep_room);
    reader.at = log_keep_room - kept;
    reader.end = log_keep_room + next.size;
    reader.eof = next.last;
    return next.size > 0;
}

// The line block[begin, stop) (stop at its LF when has_lf), read up to
// reader.at.
void finish_line(log_reader& reader, std::size_t begin, std::size_t stop, bool has_lf, log_line_view& line) {
    line.text = reader.block + begin;
    line.has_lf = has_lf;
    line.nul_free = false;
    line.next = reader.block_offset + static_cast<std::int64_t>(reader.at);
    if (reader.cutting) {
        // Its text is what the room kept of it.
        reader.cutting = false;
        line.length = log_keep_room;
        line.start = reader.cut_start;
        return;
    }
    line.length = stop - begin;
    line.start = reader.block_offset + static_cast<std::int64_t>(begin);
    // The text of a line ends before its CR LF (or LF alone).
    if (has_lf && line.length > 0 && line.text[line.length - 1] == '\r') --line.length;
    if (line.length > log_keep_room) line.length = log_keep_room;
}

}  // namespace

bool log_reader_next(log_reader& reader, log_line_view& line) {
    for (;;) {
        if (reader.at < reader.end) {
            // A line being cut has its text in the room; its LF is looked
            // for in the data behind.
            const std::size_t from = reader.cutting ? log_keep_room : reader.at;
            const void* lf = std::memchr(reader.block + from, '\n', reader.end - from);
            if (lf) {
                const std::size_t begin = reader.at;
                const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - reader.block);
                reader.at = stop + 1;
                finish_line(reader, begin, stop, true, line);
                return true;
            }
            if (reader.eof) {
                // The last line, cut short without its LF.
                const std::size_t begin = reader.at;
                reader.at = reader.end;
                finish_line(reader, begin, reader.end, false, line);
                return true;
            }
        } else if (reader.eof) {
            return false;
        }
        if (!refill(reader) && reader.at >= reader.end) return false;
    }
}

log_reader_extent log_reader_extent_of(const log_reader& reader) {
    const std::int64_t end =
        reader.block ? reader.block_offset + static_cast<std::int64_t>(reader.end) : 0;
    return {end, reader.lines_ended, reader.source ? read_ahead_error(reader.source) : 0};
}

std::size_t copy_line_text(const log_line_view& line, char* buffer, std::size_t size) {
    if (size == 0) return 0;
    std::size_t n = line.length < size - 1 ? line.length : size - 1;
    const void* nul = std::memchr(line.text, '\0', n);
    if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - line.text);
    std::memcpy(buffer, line.text, n);
    buffer[n] = '\0';
    return n;
}

namespace {

// Looking for the lines that start with a or b means looking for each byte
// a or b that follows an LF (or begins the reader's first line). The block
// is scanned a window (log_scan_window) at a time, in two passes. The first
// (line_scan.h, with the processor's vector instructions) runs over the
// window 64 bytes at a time without a branch: it makes two bit
// masks per chunk, the LFs and the line starts (a-or-b bytes whose byte
// before is an LF: the LF mask shifted by one, with the last bit of the
// chunk before carried in), counts the LFs before each chunk, lists the
// chunks that hold a start, and notes whether the window holds a NUL byte
// (so that a reader of the lines need not look for one). The second takes
// only those chunks: each start goes into the reader's queue with its line
// number and its LF, the next LF bit of its chunk or the first of the next.
// A log's header and end lines fall at random among its lines, so a scan
// that tested every chunk for a start would guess wrong on about a third of
// them.

using log_hit = std::remove_reference_t<decltype(log_reader::hit[0])>;

// The end of the window that pass one takes next: log_scan_window bytes
// from scan_pos, or the block's end.
std::size_t window_end(const log_reader& reader) {
    const std::size_t rest = reader.end - reader.scan_pos;
    return reader.scan_pos + (rest < log_scan_window ? rest : log_scan_window);
}

// Pass one is due when the chunks listed by the one before are used up.
bool masks_due(const log_reader& reader) {
    return reader.next_busy >= reader.busy_count && reader.scan_pos < reader.end;
}

// Pass one over block[scan_pos..window_end): the masks of the window, and
// where the reader stands after it.
void mask_window(log_reader& reader, char a, char b) {
    const std::size_t end = window_end(reader);
    const line_scan_window_result m = line_scan_mask(reader.block + reader.scan_pos, end - reader.scan_pos, a, b,
                                                     reader.line_start_pending, reader.masks, reader.portable_scan);
    reader.mask_base = reader.scan_pos;
    reader.lines_base = reader.lines_ended;
    reader.busy_count = m.busy_count;
    reader.next_busy = 0;
    reader.masked_nul_free = m.nul_free;
    reader.scan_pos = end;
    reader.line_start_pending = m.start_pending;
    reader.lines_ended += m.lines;
}

// The number of set bits, without the processor's own instruction (which
// code of the system's may not assume): once per line found, not per byte.
inline std::uint64_t bits_set(std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return (v * 0x0101010101010101u) >> 56;
}

// The lowest bit's index, 64 for none.
inline unsigned lowest_bit(std::uint64_t bits) {
    return static_cast<unsigned>(std::countr_zero(bits));
}

// Pass two: queues the starts of the listed chunks until the queue is full
// or the list is used up, one start a turn: a chunk's lowest start is
// taken off its mask, and the list moves on when none is left. So the turns
// have no branch that depends on how many starts a chunk holds. The LF of a
// start is the next LF bit of its chunk, else the first of the next chunk;
// a start whose line is longer (or lies at the window's end) finds it by
// memchr in the rest of the block (the part of the line behind the window
// looked at for a NUL then too), and when the block does not hold it, that
// is the block's last line start, left open. With keep_b, a start of the second character is
// kept as the most recent such line, not queued (again without a branch:
// its slot is written and not counted).
void queue_starts(log_reader& reader, char b, bool keep_b) {
    log_hit* const queue = reader.hit;
    const std::uint64_t* const lf_bits = reader.masks.lf_bits;
    std::uint64_t* const busy_starts = reader.masks.busy_starts;
    const std::uint64_t* const busy_where = reader.masks.busy_where;
    const char* const block = reader.block;
    const std::size_t base = reader.mask_base, end = reader.end, window = reader.scan_pos;
    const std::int64_t lines_base = reader.lines_base, block_offset = reader.block_offset;
    const std::uint32_t busy_count = reader.busy_count;
    const char kept_first = b;
    std::int64_t other_line = reader.other_line, other_next = reader.other_next;
    std::uint32_t hits = 0;
    std::uint32_t n = reader.next_busy;
    while (n < busy_count && hits < log_hit_queue) {
        const std::uint64_t where = busy_where[n];
        const std::size_t k = where & 0xFFFF;
        const std::uint64_t starts = busy_starts[n];
        const std::uint64_t lfs = lf_bits[k], next = lf_bits[k + 1];
        const std::size_t chunk = base + 64 * k;
        const std::uint64_t lowest = starts & (~starts + 1);
        const std::uint64_t before = lowest - 1;
        // The start's own bit is a or b, never an LF.
        const std::uint64_t after = lfs & ~before;
        const std::size_t start = chunk + lowest_bit(starts);
        // All ones when the LF lies in the next chunk (a mask, so that the
        // compiler makes no branch of it).
        const std::uint64_t in_next = std::uint64_t{0} - static_cast<std::uint64_t>(after == 0);
        std::size_t lf = chunk + lowest_bit(after) + (lowest_bit(next) & in_next);
        const std::int64_t line =
            lines_base + static_cast<std::int64_t>(where >> 16) + static_cast<std::int64_t>(bits_set(lfs & before)) + 1;
        const bool kept = keep_b && block[start] == kept_first;
        if ((after | next) == 0) {
            const void* found = std::memchr(block + start, '\n', end - start);
            if (!found) {
                reader.last_hit_open = true;
                reader.open_start = static_cast<std::uint32_t>(start);
                reader.open_line = line;
                n = busy_count;
                break;
            }
            lf = static_cast<std::size_t>(static_cast<const char*>(found) - block);
            if (lf > window && std::memchr(block + window, '\0', lf - window)) reader.masked_nul_free = false;
        }
        log_hit& hit = queue[hits];
        hit.start = static_cast<std::uint32_t>(start);
        hit.lf = static_cast<std::uint32_t>(lf);
        // The text of a line ends before its CR LF (or LF alone), cut to
        // log_keep_room; it is not empty, as it begins with a or b. Read
        // here, where the loads of many lines overlap, the line is in the
        // cache when its reader copies it.
        const std::size_t text = lf - start - (block[lf - 1] == '\r');
        hit.length = static_cast<std::uint32_t>(text < log_keep_room ? text : log_keep_room);
        hit.line = line;
        hit.other_line = other_line;
        hit.other_next = other_next;
        hits += !kept;
        const std::int64_t take = std::int64_t{0} - static_cast<std::int64_t>(kept);
        other_line = (line & take) | (other_line & ~take);
        other_next = ((block_offset + static_cast<std::int64_t>(lf) + 1) & take) | (other_next & ~take);
        const std::uint64_t rest = starts & (starts - 1);
        busy_starts[n] = rest;
        n += rest == 0;
    }
    reader.next_busy = n;
    reader.hits = hits;
    reader.next_hit = 0;
    reader.other_line = other_line;
    reader.other_next = other_next;
}

// Both passes over what is left of the block, or pass two alone when the
// masks are made.
void scan_block(log_reader& reader, char a, char b, bool keep_b) {
    if (masks_due(reader)) mask_window(reader, a, b);
    queue_starts(reader, b, keep_b);
}

void clear_queue(log_reader& reader) {
    reader.hits = reader.next_hit = 0;
    reader.busy_count = reader.next_busy = 0;
    reader.last_hit_open = false;
}

}  // namespace

log_scan_result log_reader_scan_on(log_reader& reader, char first_a, char first_b, bool keep_b, log_line_view& line,
                                   std::int64_t& line_number) {
    for (;;) {
        if (reader.next_hit < reader.hits) return log_scan_result::queued;
        if (reader.scan_pos < reader.end || reader.next_busy < reader.busy_count) {
            scan_block(reader, first_a, first_b, keep_b);
            continue;
        }
        if (reader.last_hit_open) {
            // The line runs past the block: read it by itself (the reader
            // carries its start into the next block's room and reads on),
            // then go on scanning from the line after it.
            const std::uint32_t start = reader.open_start;
            const std::int64_t number = reader.open_line;
            clear_queue(reader);
            reader.at = start;
            if (!log_reader_next(reader, line)) return log_scan_result::at_end;
            reader.scan_pos = reader.at;
            reader.lines_ended = number - 1 + (line.has_lf ? 1 : 0);
            reader.line_start_pending = line.has_lf;
            if (keep_b && line.text[0] == first_b) {
                reader.other_line = number;
                reader.other_next = line.next;
                continue;
            }
            line_number = number;
            return log_scan_result::read_alone;
        }
        // The block is used up: read on behind it, keeping nothing.
        clear_queue(reader);
        if (reader.eof) return log_scan_result::at_end;
        reader.at = reader.end;
        refill(reader);
        reader.scan_pos = reader.at;
        if (reader.at >= reader.end) return log_scan_result::at_end;
    }
}
