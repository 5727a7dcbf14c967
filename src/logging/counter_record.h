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
// owns. A reader is used by one thread, the one that started it (a reader
// that reads ahead has a thread of its own behind it, which the reader
// starts and stops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/line_scan.h"
#include "platform/read_ahead.h"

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
inline header_marks header_marks_of(const char* text, std::size_t length) {
    const char at_event = length > header_event_position ? text[header_event_position] : '\0';
    const char at_dummy = length > header_dummy_position ? text[header_dummy_position] : '\0';
    return {at_event == 'E', at_dummy == '*', at_event != 'E' && at_dummy == ' '};
}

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
// length: a line's text is cut to its first log_keep_room bytes when it is
// longer (no reader takes more than 80), the rest of it dropped, never
// taken as a line of its own. The offset of every line's first byte is
// counted from the bytes actually read, so positions are right whatever the
// line ends (CR LF, LF alone, or a last line without an LF).
//
// The file is read in whole blocks (read_ahead.h), each with room before
// its data; the unfinished line at a block's end (at most log_keep_room
// bytes of it) is put into that room of the next block, so that every line
// a reader is given stands in one piece. A plain reader reads a block of
// log_block_size when it needs one; a reader that reads ahead has a thread
// read the next blocks of log_ahead_block_size while the caller works on one.
// Four buffers of 2 MiB let that thread run 6 MiB ahead: on a busy machine
// it is woken late now and then, and the caller works on in the meantime
// (with 512 KiB, a late wake-up stopped the scan).
inline constexpr std::size_t log_block_size = 1 << 16;
inline constexpr std::size_t log_ahead_block_size = std::size_t{1} << 21;
inline constexpr int log_ahead_buffers = 4;
inline constexpr std::size_t log_keep_room = read_ahead_room;
// Readable bytes behind the block's last one (zero behind what was read), so
// that a wide scan and a short fixed-size copy may read past a line's end.
inline constexpr std::size_t log_block_slack = read_ahead_slack;
inline constexpr std::uint32_t log_hit_queue = 1024;

// The block scan makes its masks (line_scan.h) for a window of this many
// bytes at a time, so that they and the bytes they describe stay in the
// nearest cache whatever the block size; chunks of 64 bytes are its unit.
inline constexpr std::size_t log_scan_window = line_scan_window;
inline constexpr std::size_t log_scan_chunks = line_scan_chunks;

struct log_reader_options {
    // A thread reads the next blocks while the caller works on one: for a
    // pass over a whole file (the index scan). A reader of a few lines
    // (an item's drawing) reads plainly.
    bool read_ahead = false;
    std::size_t block_size = 0;   // 0: log_block_size, or log_ahead_block_size with read_ahead
    int buffers = log_ahead_buffers;
};

struct log_reader {
    read_ahead* source = nullptr;    // the blocks; closed by log_reader_stop or the destructor
    char* block = nullptr;           // the lent block's room; its data from block + log_keep_room
    std::int64_t block_offset = 0;   // file offset of block[0] (may lie before the start)
    std::size_t at = 0;              // next unread byte in block
    std::size_t end = 0;             // block[at..end) holds unread bytes
    bool eof = false;
    // A line longer than log_keep_room that runs past its block: its text
    // (block[0..log_keep_room)) and its first byte's offset, while its LF
    // is looked for in the blocks behind.
    bool cutting = false;
    std::int64_t cut_start = 0;
    // The scan of log_reader_next_starting and log_reader_next_after:
    std::size_t scan_pos = 0;           // bytes before it have been looked at as line ends
    bool line_start_pending = true;     // block[scan_pos] begins a line no LF announced
    std::int64_t lines_ended = 0;       // LFs before scan_pos since the start
    bool last_hit_open = false;         // a line was found whose LF the block does not hold:
    std::uint32_t open_start = 0;       //   its first byte in block
    std::int64_t open_line = 0;         //   and its line number
    std::uint32_t hits = 0;             // found lines in the queue, each with its LF
    std::uint32_t next_hit = 0;         // the next of them to hand out
    bool portable_scan = false;         // the scan without processor-specific code (tests)
    // log_reader_next_after: lines that start with its `other` are not
    // queued; the most recent of them so far is kept here instead.
    std::int64_t other_line = 0, other_next = 0;
    struct {
        std::uint32_t start;      // first byte of a found line in block
        std::uint32_t lf;         // its LF in block
        std::uint32_t length;     // of its text, without the CR before the LF
        std::int64_t line;        // its line number
        std::int64_t other_line;  // the `other` line before it (log_reader_next_after)
        std::int64_t other_next;
    } hit[log_hit_queue];
    // The bit masks of the scanned window, chunk k covering
    // block[mask_base + 64 k ..]: the LFs of each chunk; and for each chunk
    // that holds line starts, in order, its starts not yet queued and its
    // number k with the LFs before it (from lines_base on) as
    // (LFs << 16) | k; the next of them to take; and whether the window
    // (with the lines that start in it) holds no NUL byte.
    std::size_t mask_base = 0;
    std::int64_t lines_base = 0;
    std::uint32_t busy_count = 0, next_busy = 0;
    bool masked_nul_free = false;
    line_scan_masks masks;

    log_reader() = default;
    log_reader(const log_reader&) = delete;
    log_reader& operator=(const log_reader&) = delete;
    ~log_reader();
};

// Starts reading at the file's current position (a reader started before
// is stopped first). The file must stay open until the reader is stopped;
// its own position afterwards is wherever block reads left it: reposition
// before reading the file any other way. Throws std::bad_alloc when the
// blocks cannot be had.
void log_reader_start(log_reader& reader, std::FILE* file, const log_reader_options& options = {});

// Gives the blocks back (a reading thread stopped and joined); the reader
// reads nothing more until started again. The destructor does it too, so a
// keyboard break that unwinds through a reader ends its thread.
void log_reader_stop(log_reader& reader);

// One line as it stands in the reader's block: `text` points at its first
// byte and `length` bytes follow without the CR and LF of its end (at most
// log_keep_room of them: a longer line is cut); at least log_block_slack more
// bytes behind them may be read, though they are not the line's. `has_lf`
// tells whether the line ended in an LF (every line but a last one cut
// short). `start` is the file offset of its first byte, `next` that of the
// line after it. `nul_free` may spare a reader the search for a NUL (the
// block scan knows; a line read by itself says it may hold one). The view is
// valid until the next call. Checks for a keyboard break at each block.
struct log_line_view {
    const char* text;
    std::size_t length;
    bool has_lf;
    bool nul_free;   // true: the text holds no NUL byte; false: it may
    std::int64_t start;
    std::int64_t next;
};
// False at the end of the file (or on a read error, taken as the end).
bool log_reader_next(log_reader& reader, log_line_view& line);

// The part of log_reader_next_starting and log_reader_next_after that scans
// on: it fills the queue (`queued`), or reads a line that runs past its
// block on its own into `line` and `line_number` (`read_alone`), or finds the
// end of the file (`at_end`). With keep_b, lines that start with first_b are
// kept as the most recent `other` line rather than queued.
enum class log_scan_result { queued, read_alone, at_end };
log_scan_result log_reader_scan_on(log_reader& reader, char first_a, char first_b, bool keep_b, log_line_view& line,
                                   std::int64_t& line_number);

// The next line of the queue.
inline void log_reader_take_hit(log_reader& reader, log_line_view& line, std::int64_t& line_number) {
    const auto& hit = reader.hit[reader.next_hit++];
    line_number = hit.line;
    line.text = reader.block + hit.start;
    line.length = hit.length;
    line.has_lf = true;
    line.nul_free = reader.masked_nul_free;
    line.start = reader.block_offset + hit.start;
    line.next = reader.block_offset + hit.lf + 1;
    reader.at = hit.lf + 1;
}

// The next line whose first character is `first_a` or `first_b`, passing
// over (and counting) every other line; `line_number` is its number from 1
// at the reader's start, every physical line counted. Finds the lines by
// scanning the block for line ends many bytes at a time, so that a large log
// is read at close to the speed of the disk cache; the lines found in a block
// are handed out from a queue without a call. Use one of log_reader_next,
// this and log_reader_next_after on one reader, and the same characters on
// every call.
inline bool log_reader_next_starting(log_reader& reader, char first_a, char first_b, log_line_view& line,
                                     std::int64_t& line_number) {
    if (reader.next_hit >= reader.hits) {
        const log_scan_result got = log_reader_scan_on(reader, first_a, first_b, false, line, line_number);
        if (got != log_scan_result::queued) return got == log_scan_result::read_alone;
    }
    log_reader_take_hit(reader, line, line_number);
    return true;
}

// The most recent line before a found one that starts with the other
// character: its line number and the offset of the line after it; both 0
// when there was none since the reader's start.
struct log_other_line {
    std::int64_t line_number;
    std::int64_t next;
};

// The next line whose first character is `first`, as log_reader_next_starting
// finds it, with the most recent line before it that starts with `other`.
// The lines that start with `other` are not handed out, only kept: a reader
// that needs no more of them than the last before each `first` line (the
// index's end lines before a header line) saves a turn per line.
inline bool log_reader_next_after(log_reader& reader, char first, char other, log_line_view& line,
                                  std::int64_t& line_number, log_other_line& before) {
    if (reader.next_hit >= reader.hits) {
        const log_scan_result got = log_reader_scan_on(reader, first, other, true, line, line_number);
        if (got != log_scan_result::queued) {
            before = {reader.other_line, reader.other_next};
            return got == log_scan_result::read_alone;
        }
    }
    const auto& hit = reader.hit[reader.next_hit];
    before = {hit.other_line, hit.other_next};
    log_reader_take_hit(reader, line, line_number);
    return true;
}

// How far a reading came, once log_reader_next_starting or
// log_reader_next_after has returned false: the file offset behind the last
// byte read, the LFs passed since the reader's start, and the host's error
// number when a read failed (0 at the end of the file).
struct log_reader_extent {
    std::int64_t end;
    std::int64_t lines_ended;
    int error;
};
log_reader_extent log_reader_extent_of(const log_reader& reader);

// The text of a line into a buffer of `size` bytes, NUL-terminated: at most
// size - 1 characters are kept, the rest are dropped. A NUL byte inside the
// line ends the text there, as it would for any C string reader. Returns the
// text's length.
std::size_t copy_line_text(const log_line_view& line, char* buffer, std::size_t size);
