// The counter's lines and the log file, in one place for every reader.
//
// A line's first character gives its kind: "S" header, "D" data, "F" end;
// anything else (an empty line too) is an other line, which every reader
// passes over. Positions count from 0.
//
//   header  "S?" label text from position 2 to the end of the line,
//           channel digit "1".."4" at 24, "E" at 26 for an event,
//           "*" at 31 for a dummy fish (a blank there for a real fish)
//   end     "F?" channel digit "1".."4" at 2
//   data    "D?" sample pairs from position 2 on, two characters each
//
// A sample pair (h, l): channel = bits 5..4 of h; value = the 8-bit two's
// complement number whose high nibble is bits 3..0 of h and low nibble
// bits 3..0 of l. When the text from position 2 has an odd length, the last
// h is paired with the terminating NUL (low nibble 0).
//
// A log file holds the lines as received, each followed by an LF (so a
// complete line ends in CR LF; a line cut at the line reader's limit lacks
// the CR). Readers take the text of a line without its CR and LF.
//
// Thread: any; nothing here has state of its own beyond the reader a caller
// owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum counter_line_kind { counter_other_line, counter_header_line, counter_data_line, counter_end_line };

inline constexpr int header_label_position = 2;
inline constexpr int header_channel_position = 24;
inline constexpr int header_event_position = 26;
inline constexpr int header_dummy_position = 31;
inline constexpr int end_channel_position = 2;
inline constexpr int first_sample_position = 2;
inline constexpr int counter_channels = 4;

// The kind of a line by its first character.
counter_line_kind counter_line_kind_of(const char* line);

// The character at `position` of a NUL-terminated text, or 0 when the text
// ends before it: a short line never reads what lies behind its end.
char text_char_at(const char* text, int position);

// The channel 0..3 of a header line (digit at 24) or an end line (digit at
// 2), or -1 when that position holds anything but "1".."4" or lies beyond
// the line's end. Readers ignore a header or end line with -1: it opens or
// closes nothing, so no channel state outside the four is ever touched.
int header_channel(const char* line);
int end_channel(const char* line);

// Kind marks of a header line (or of an index entry's text of it).
bool header_is_event(const char* line);       // "E" at 26
bool header_is_dummy(const char* line);       // "*" at 31
bool header_is_real_fish(const char* line);   // no "E" at 26 and a blank at 31

// The same three marks of a text whose length is known.
struct header_marks {
    bool event, dummy, real_fish;
};
header_marks header_marks_of(const char* text, std::size_t length);

struct counter_sample {
    int channel;   // 0..3
    int value;     // -128..127
};

// One sample pair.
counter_sample decode_sample_pair(unsigned char h, unsigned char l);

// Walks the sample pairs of a data line's text.
struct sample_cursor {
    const char* line = nullptr;
    std::size_t length = 0;     // of the text
    std::size_t position = 0;   // of the next pair's h
};
sample_cursor sample_cursor_of(const char* line);
// The next pair; false when no pair's h lies before the end of the text.
bool next_sample(sample_cursor& cursor, counter_sample& sample);

// ---- Reading a log file -------------------------------------------------

// Each physical line of the file, up to its LF, is one line, whatever its
// length: a line longer than a reader's buffer is cut to fit and the rest of
// it is dropped, never taken as a line of its own. The offset of every
// line's first byte is counted from the bytes actually read, so positions
// are right whatever the line ends (CR LF, LF alone, or a last line without
// an LF).
inline constexpr std::size_t log_block_size = 1 << 16;
inline constexpr std::size_t no_known_lf = ~std::size_t{0};
inline constexpr std::uint32_t log_hit_queue = 1024;
inline constexpr std::uint32_t log_hit_no_lf = ~std::uint32_t{0};

struct log_reader {
    std::FILE* file = nullptr;
    std::int64_t block_offset = 0;   // file offset of block[0]
    std::size_t at = 0;              // next unread byte in block
    std::size_t end = 0;             // bytes held in block
    bool eof = false;
    char block[log_block_size];
    // The scan of log_reader_next_starting:
    std::size_t scan_pos = 0;           // bytes before it have been looked at as line ends
    bool line_start_pending = true;     // block[scan_pos] begins a line no LF announced
    std::int64_t lines_ended = 0;       // LFs before scan_pos since the start
    std::uint32_t hits = 0, next_hit = 0;
    bool portable_scan = false;         // the scan without processor-specific code (tests)
    struct {
        std::uint32_t start;   // first byte of a found line in block
        std::uint32_t lf;      // its LF in block, or log_hit_no_lf when not seen yet
        std::int64_t line;     // its line number
    } hit[log_hit_queue];
};

// Starts reading at the file's current position. The file's own position
// afterwards is wherever block reads left it: reposition before reading the
// file any other way.
void log_reader_start(log_reader& reader, std::FILE* file);

// One line as it stands in the reader's block: `text` points at its first
// byte and `length` bytes follow without the CR and LF of its end (a line
// longer than the block is cut to the block). `has_lf` tells whether the line
// ended in an LF (every line but a last one cut short). `start` is the file
// offset of its first byte, `next` that of the line after it. The view is
// valid until the next call. Checks for a keyboard break at each block.
struct log_line_view {
    const char* text;
    std::size_t length;
    bool has_lf;
    std::int64_t start;
    std::int64_t next;
};
// False at the end of the file (or on a read error, taken as the end).
bool log_reader_next(log_reader& reader, log_line_view& line);

// The next line whose first character is `first_a` or `first_b`, passing
// over (and counting) every other line; `line_number` is its number from 1
// at the reader's start, every physical line counted. Finds the lines by
// scanning the block for line ends many bytes at a time, so that a large log
// is read at close to the speed of the disk cache. Use either this or
// log_reader_next on one reader, not both.
bool log_reader_next_starting(log_reader& reader, char first_a, char first_b, log_line_view& line,
                              std::int64_t& line_number);

// The text of a line into a buffer of `size` bytes, NUL-terminated: at most
// size - 1 characters are kept, the rest are dropped. A NUL byte inside the
// line ends the text there, as it would for any C string reader. Returns the
// text's length.
std::size_t copy_line_text(const log_line_view& line, char* buffer, std::size_t size);
