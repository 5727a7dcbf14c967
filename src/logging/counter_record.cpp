#include "logging/counter_record.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

header_marks header_marks_of(const char* text, std::size_t length) {
    const char at_event = length > header_event_position ? text[header_event_position] : '\0';
    const char at_dummy = length > header_dummy_position ? text[header_dummy_position] : '\0';
    return {at_event == 'E', at_dummy == '*', at_event != 'E' && at_dummy == ' '};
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

void log_reader_start(log_reader& reader, std::FILE* file) {
    reader.file = file;
    long long here = ftello(file);
    reader.block_offset = here < 0 ? 0 : here;
    reader.at = 0;
    reader.end = 0;
    reader.eof = false;
    reader.scan_pos = 0;
    reader.line_start_pending = true;
    reader.lines_ended = 0;
    reader.hits = reader.next_hit = 0;
}

namespace {

// Moves what is unread to the front of the block and fills the rest.
// Returns false when nothing more could be read.
bool refill(log_reader& reader) {
    if (reader.eof) return false;
    check_break();
    std::size_t kept = reader.end - reader.at;
    if (kept > 0 && reader.at > 0) std::memmove(reader.block, reader.block + reader.at, kept);
    reader.block_offset += static_cast<std::int64_t>(reader.at);
    reader.at = 0;
    reader.end = kept;
    std::size_t got = std::fread(reader.block + kept, 1, log_block_size - kept, reader.file);
    reader.end += got;
    if (got < log_block_size - kept) reader.eof = true;
    return got > 0;
}

void finish_line(log_reader& reader, std::size_t begin, std::size_t stop, bool has_lf, std::int64_t skipped,
                 log_line_view& line) {
    line.text = reader.block + begin;
    line.length = stop - begin;
    line.has_lf = has_lf;
    line.start = reader.block_offset + static_cast<std::int64_t>(begin);
    line.next = reader.block_offset + static_cast<std::int64_t>(reader.at) + skipped;
    // The text of a line ends before its CR LF (or LF alone).
    if (has_lf && line.length > 0 && line.text[line.length - 1] == '\r') --line.length;
}

}  // namespace

bool log_reader_next(log_reader& reader, log_line_view& line) {
    for (;;) {
        if (reader.at < reader.end) {
            const char* from = reader.block + reader.at;
            const void* lf = std::memchr(from, '\n', reader.end - reader.at);
            if (lf) {
                std::size_t begin = reader.at;
                std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - reader.block);
                reader.at = stop + 1;
                finish_line(reader, begin, stop, true, 0, line);
                return true;
            }
            if (reader.eof) {
                // The last line, cut short without its LF.
                std::size_t begin = reader.at;
                reader.at = reader.end;
                finish_line(reader, begin, reader.end, false, 0, line);
                return true;
            }
            if (reader.at == 0 && reader.end == log_block_size) {
                // A line longer than the whole block: keep the block as its
                // text and drop the rest up to the LF.
                std::int64_t skipped = 0;
                bool has_lf = false;
                for (;;) {
                    int c = std::getc(reader.file);
                    if (c == EOF) break;
                    ++skipped;
                    if (c == '\n') {
                        has_lf = true;
                        break;
                    }
                }
                reader.at = reader.end;
                finish_line(reader, 0, reader.end, false, skipped, line);
                line.has_lf = has_lf;
                // Start afresh after the dropped part.
                reader.block_offset = line.next;
                reader.at = reader.end = 0;
                if (!has_lf) reader.eof = true;
                // The view stays valid: block is not touched until the next call.
                return true;
            }
        } else if (reader.eof) {
            return false;
        }
        if (!refill(reader) && reader.at >= reader.end) return false;
    }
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

// Looking for the lines that start with a or b means looking for each LF
// followed by a or b; every LF passed ends a line. The block is scanned 64
// bytes at a time for both, as bit masks: the LFs, and the LFs whose next
// byte is a or b. Every hit of a stretch goes into the reader's queue with
// its line number (and its own LF when the same chunk holds it), so that
// the scan runs through the block without stopping at each line.

// The queue and the line count while a scan runs, as plain values that the
// scan keeps in registers (the reader's own fields could alias the queue's).
using log_hit = std::remove_reference_t<decltype(log_reader::hit[0])>;
struct scan_state {
    log_hit* queue;
    std::uint32_t hits;
    std::int64_t lines_ended;
};

__attribute__((always_inline)) inline void push_hit(log_hit* queue, std::uint32_t& hits, std::size_t start,
                                                    std::size_t lf, std::int64_t line) {
    log_hit& hit = queue[hits++];
    hit.start = static_cast<std::uint32_t>(start);
    hit.lf = lf == no_known_lf ? log_hit_no_lf : static_cast<std::uint32_t>(lf);
    hit.line = line;
}

// All hits of one 64-byte chunk at i. Inlined into each scan, so that the
// bit count is the processor's own instruction where the scan may use it.
__attribute__((always_inline)) inline void push_chunk_hits(log_hit* queue, std::uint32_t& count,
                                                           std::int64_t& lines_ended, std::size_t i,
                                                           std::uint64_t lfs, std::uint64_t hits) {
    while (hits) {
        const int j = __builtin_ctzll(hits);
        const std::uint64_t through_j = j == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << j) - 1;
        const std::uint64_t after = lfs & ~through_j;
        push_hit(queue, count, i + static_cast<std::size_t>(j) + 1,
                 after ? i + static_cast<std::size_t>(__builtin_ctzll(after)) : no_known_lf,
                 lines_ended + __builtin_popcountll(lfs & through_j) + 1);
        hits &= hits - 1;
    }
    lines_ended += __builtin_popcountll(lfs);
}

// The bytes the wide scan leaves, one at a time, up to the last byte: an LF
// there ends its line only once the next block (or the end of the file)
// shows what follows, so it is kept for the next pass.
std::size_t scan_rest(const log_reader& reader, scan_state& scan, std::size_t i, char a, char b) {
    const char* block = reader.block;
    for (; i + 1 < reader.end; ++i) {
        if (block[i] != '\n') continue;
        ++scan.lines_ended;
        if (block[i + 1] == a || block[i + 1] == b)
            push_hit(scan.queue, scan.hits, i + 1, no_known_lf, scan.lines_ended + 1);
    }
    return i;
}

// Room in the queue that the wide scan keeps free: one chunk's hits.
constexpr std::uint32_t queue_fill_limit = log_hit_queue - 64;

// Scans from i until the queue is nearly full or the block's tail is
// reached; returns where the scan stopped.
using scan_function = std::size_t (*)(const log_reader& reader, scan_state& scan, std::size_t i, char a, char b);

std::size_t scan_portable(const log_reader& reader, scan_state& scan, std::size_t i, char a, char b) {
#if defined(__SSE2__)
    const char* block = reader.block;
    const std::size_t end = reader.end;
    const __m128i lf = _mm_set1_epi8('\n'), ka = _mm_set1_epi8(a), kb = _mm_set1_epi8(b);
    log_hit* const queue = scan.queue;
    std::uint32_t count = scan.hits;
    std::int64_t lines_ended = scan.lines_ended;
    for (; i + 65 <= end; i += 64) {
        if (count >= queue_fill_limit) break;
        std::uint64_t lfs = 0, hits = 0;
        for (int k = 0; k < 4; ++k) {
            const char* p = block + i + 16 * k;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
            auto l = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))));
            auto h = static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, ka), _mm_cmpeq_epi8(w, kb)))));
            lfs |= l << (16 * k);
            hits |= (l & h) << (16 * k);
        }
        push_chunk_hits(queue, count, lines_ended, i, lfs, hits);
    }
    scan.hits = count;
    scan.lines_ended = lines_ended;
    if (count >= queue_fill_limit) return i;
#endif
    return scan_rest(reader, scan, i, a, b);
}

#if defined(__x86_64__)
__attribute__((target("avx2,popcnt"))) std::size_t scan_avx2(const log_reader& reader, scan_state& scan,
                                                               std::size_t i, char a, char b) {
    const char* block = reader.block;
    const std::size_t end = reader.end;
    const __m256i lf = _mm256_set1_epi8('\n'), ka = _mm256_set1_epi8(a), kb = _mm256_set1_epi8(b);
    log_hit* const queue = scan.queue;
    std::uint32_t count = scan.hits;
    std::int64_t lines_ended = scan.lines_ended;
    for (; i + 65 <= end; i += 64) {
        if (count >= queue_fill_limit) break;
        std::uint64_t lfs = 0, hits = 0;
        for (int k = 0; k < 2; ++k) {
            const char* p = block + i + 32 * k;
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            auto l = static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))));
            auto h = static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(w, ka), _mm256_cmpeq_epi8(w, kb)))));
            lfs |= l << (32 * k);
            hits |= (l & h) << (32 * k);
        }
        push_chunk_hits(queue, count, lines_ended, i, lfs, hits);
    }
    scan.hits = count;
    scan.lines_ended = lines_ended;
    if (count >= queue_fill_limit) return i;
    return scan_rest(reader, scan, i, a, b);
}
#endif

scan_function pick_scan() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return scan_avx2;
#endif
    return scan_portable;
}

// Chosen once at start-up by what the processor offers.
const scan_function scan_wide = pick_scan();

// Fills the queue from reader.scan_pos.
void scan_block(log_reader& reader, char a, char b) {
    scan_state scan{reader.hit, 0, reader.lines_ended};
    reader.next_hit = 0;
    std::size_t i = reader.scan_pos;
    if (reader.line_start_pending && i < reader.end) {
        // A line start that no LF in this block announces: the reader's
        // first line, or the line after one read past the block's end.
        reader.line_start_pending = false;
        if (reader.block[i] == a || reader.block[i] == b)
            push_hit(scan.queue, scan.hits, i, no_known_lf, scan.lines_ended + 1);
    }
    reader.scan_pos = (reader.portable_scan ? scan_portable : scan_wide)(reader, scan, i, a, b);
    reader.hits = scan.hits;
    reader.lines_ended = scan.lines_ended;
}

}  // namespace

bool log_reader_next_starting(log_reader& reader, char first_a, char first_b, log_line_view& line,
                              std::int64_t& line_number) {
    for (;;) {
        if (reader.next_hit < reader.hits) {
            const auto hit = reader.hit[reader.next_hit++];
            line_number = hit.line;
            std::size_t stop = hit.lf;
            if (hit.lf == log_hit_no_lf) {
                const void* lf = std::memchr(reader.block + hit.start, '\n', reader.end - hit.start);
                stop = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - reader.block) : no_known_lf;
            }
            if (stop != no_known_lf) {
                reader.at = stop + 1;
                finish_line(reader, hit.start, stop, true, 0, line);
                return true;
            }
            // The line runs past the block (so no hit follows it here): read
            // it whole, then go on scanning from the line after it.
            reader.at = hit.start;
            if (!log_reader_next(reader, line)) return false;
            reader.hits = reader.next_hit = 0;
            reader.scan_pos = reader.at;
            reader.lines_ended = hit.line - 1 + (line.has_lf ? 1 : 0);
            reader.line_start_pending = line.has_lf;
            return true;
        }
        if (reader.scan_pos + 1 < reader.end || (reader.line_start_pending && reader.scan_pos < reader.end)) {
            scan_block(reader, first_a, first_b);
            continue;
        }
        // The block is used up but for its last byte: read on behind it.
        if (reader.eof) return false;
        reader.at = reader.scan_pos < reader.end ? reader.scan_pos : reader.end;
        refill(reader);
        reader.scan_pos = 0;
        if (reader.end == 0) return false;
    }
}
