#include "log_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One positioned read behind what the block holds. False when it read
// nothing (the end of the file, or a failure with reader.error set).
bool read_more(log_lines& reader) {
    for (;;) {
        const ssize_t got = ::pread(reader.fd, reader.block.get() + reader.end, log_lines_block_size - reader.end,
                                    static_cast<off_t>(reader.block_offset + static_cast<std::int64_t>(reader.end)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) reader.error = errno;
            reader.eof = true;
            return false;
        }
        reader.end += static_cast<std::size_t>(got);
        return true;
    }
}

// Moves what is unread to the front of the block and reads behind it.
bool refill(log_lines& reader) {
    if (reader.eof) return false;
    const std::size_t kept = reader.end - reader.at;
    if (kept > 0 && reader.at > 0) std::memmove(reader.block.get(), reader.block.get() + reader.at, kept);
    reader.block_offset += static_cast<std::int64_t>(reader.at);
    reader.at = 0;
    reader.end = kept;
    return read_more(reader);
}

// The first LF of the `size` bytes at `from`, or null. Lines are short, so
// the search goes 16 bytes a step without a call; the padding behind the
// block's bytes lets the last step read whole.
const char* find_lf(const char* from, std::size_t size) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (std::size_t at = 0; at < size; at += 16) {
        unsigned found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)), lf)));
        if (size - at < 16) found &= (1u << (size - at)) - 1;
        if (found) return from + at + static_cast<std::size_t>(__builtin_ctz(found));
    }
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(from, '\n', size));
#endif
}

// The text of a line as an 80-character line buffer holds it.
void set_text(log_line& line, const char* text, std::size_t length, bool has_lf) {
    if (has_lf && length > 0 && text[length - 1] == '\r') --length;
    if (length > log_lines_text_limit) length = log_lines_text_limit;
    line.text = text;
    line.length = length;
}

// A line that fills the whole block: its first characters are kept, the
// rest is read past up to its LF, and the block goes on after that.
void long_line(log_lines& reader, log_line& line) {
    line.start = reader.block_offset;
    std::memcpy(reader.long_head, reader.block.get(), log_lines_text_limit);
    for (;;) {
        reader.block_offset += static_cast<std::int64_t>(reader.end);
        reader.at = reader.end = 0;
        if (!read_more(reader)) break;
        if (const void* lf = std::memchr(reader.block.get(), '\n', reader.end)) {
            reader.at = static_cast<std::size_t>(static_cast<const char*>(lf) - reader.block.get()) + 1;
            break;
        }
    }
    set_text(line, reader.long_head, log_lines_text_limit, false);
}

}  // namespace

void log_lines_start(log_lines& reader, int fd, std::int64_t offset) {
    // Zeroed, so that the padding behind the last text holds no stale bytes.
    if (!reader.block) reader.block = std::make_unique<char[]>(log_lines_block_size + log_lines_padding);
    reader.fd = fd;
    reader.block_offset = offset;
    reader.at = reader.end = 0;
    reader.eof = false;
    reader.error = 0;
}

bool log_lines_next(log_lines& reader, log_line& line) {
    for (;;) {
        if (reader.at < reader.end) {
            char* const from = reader.block.get() + reader.at;
            const std::size_t left = reader.end - reader.at;
            if (const char* lf = find_lf(from, left)) {
                const std::size_t length = static_cast<std::size_t>(lf - from);
                line.start = reader.block_offset + static_cast<std::int64_t>(reader.at);
                set_text(line, from, length, true);
                reader.at += length + 1;
                return true;
            }
            if (reader.eof) {
                // The last line, cut short without its LF.
                line.start = reader.block_offset + static_cast<std::int64_t>(reader.at);
                set_text(line, from, left, false);
                reader.at = reader.end;
                return true;
            }
            if (reader.at == 0 && reader.end == log_lines_block_size) {
                long_line(reader, line);
                return true;
            }
        } else if (reader.eof) {
            return false;
        }
        if (!refill(reader) && reader.at >= reader.end) return false;
    }
}
