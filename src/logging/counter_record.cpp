#include "logging/counter_record.h"

#include <cstring>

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
    for (int i = 0; i < position; ++i)
        if (text[i] == '\0') return '\0';
    return text[position];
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

void log_reader_start(log_reader& reader, std::FILE* file) {
    reader.file = file;
    long long here = ftello(file);
    reader.block_offset = here < 0 ? 0 : here;
    reader.at = 0;
    reader.end = 0;
    reader.eof = false;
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

void copy_line_text(const log_line_view& line, char* buffer, std::size_t size) {
    if (size == 0) return;
    std::size_t n = line.length < size - 1 ? line.length : size - 1;
    const void* nul = std::memchr(line.text, '\0', n);
    if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - line.text);
    std::memcpy(buffer, line.text, n);
    buffer[n] = '\0';
}
