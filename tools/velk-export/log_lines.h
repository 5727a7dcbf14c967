// The lines of a log file for velk-export's worker threads. Each reader
// reads through large positioned reads (pread) into a block of its own, so
// that any number of readers share one open file descriptor without sharing
// a file offset, and a line costs a search for its LF, never a read call.
//
// A line is what the log's other readers take as one: the bytes up to an LF
// (or up to the end of the file for a last line without one). Its text is
// what such a reader would hold in its buffer of 80 characters: the CR
// before the LF dropped, at most 79 characters. A NUL byte may stand in it:
// the readers take the text as a C string, up to that byte. A line longer
// than the block is one line all the same; only its first characters are
// kept. Behind every text lie at least log_lines_padding readable bytes, so
// that a reader may take it in whole vectors.
//
// Thread: any; a reader belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr std::size_t log_lines_block_size = std::size_t{1} << 17;
inline constexpr std::size_t log_lines_text_limit = 79;
inline constexpr std::size_t log_lines_padding = 160;

struct log_lines {
    int fd = -1;
    std::int64_t block_offset = 0;   // file offset of block[0]
    std::size_t at = 0;              // next unread byte of block
    std::size_t end = 0;             // bytes held in block
    bool eof = false;
    int error = 0;                   // errno of a failed read, 0 while none failed
    std::unique_ptr<char[]> block;   // log_lines_block_size bytes and the padding
    char long_head[log_lines_text_limit + log_lines_padding] = {};   // the kept start of a line longer than the block
};

struct log_line {
    const char* text;     // not NUL-terminated; valid until the next call
    std::size_t length;   // of the text, at most log_lines_text_limit
    std::int64_t start;   // file offset of the line's first byte
};

// Reads `fd` from file offset `offset` on. Allocates the block on first use.
void log_lines_start(log_lines& reader, int fd, std::int64_t offset);

// The next line; false at the end of the file or when a read failed (then
// reader.error is set).
bool log_lines_next(log_lines& reader, log_line& line);
