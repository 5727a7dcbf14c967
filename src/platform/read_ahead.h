// Reading a file ahead of its reader. A thread of this module reads the file
// block after block into a small ring of buffers while the caller works on
// the block before, so that the copy out of the host's file cache and the
// caller's work on the bytes overlap instead of following each other: a
// pass over a large file takes about the longer of the two, not their sum.
// Without a thread (asked for, or when none can be had) the same calls read
// each block in read_ahead_next itself.
//
// Ownership: the buffers belong to the read_ahead, and once it is closed to
// the next one that fits in them (the module keeps the largest ring closed,
// so that a pass after a pass finds its memory present). read_ahead_next
// lends the caller one block at a time; it stays the caller's, to read and to write,
// until the next read_ahead_next or read_ahead_close takes it back. Each
// block has read_ahead_room bytes in front of its data, into which
// read_ahead_next copies what the caller keeps of the block before (the
// unfinished line at its end), and read_ahead_slack zero bytes behind its
// data, so that a wide load or a short fixed-size copy may run past the end.
//
// The file: read from the stream's position at read_ahead_open on, with
// positioned reads of its descriptor (the thread never touches the stream
// itself; without a thread the stream is read with fread). The stream's own
// position afterwards is unspecified: reposition it before reading it any
// other way. The stream must stay open until read_ahead_close. The blocks are the file's bytes as each read
// found them: a file that grows during the reading is read on to wherever
// its end lies when the reads reach it; a file cut short during the reading
// ends at its new end (a read there finds nothing; no signal is raised, as
// one would be for a mapping of the file). A read error ends the blocks as
// the end of the file would; read_ahead_error tells it apart.
//
// Threads: read_ahead_open, read_ahead_next, read_ahead_error and
// read_ahead_close are called by one thread, the owner's (the program
// thread). The module's own thread touches only the descriptor and the
// buffers that are not lent. read_ahead_close stops its reading (a read in
// flight is finished first), waits until it has let go of the read_ahead
// and frees the buffers; it must be called on every way out, a keyboard
// break's unwinding included (the owner's destructor calls it). The thread
// then waits for the next reading rather than ending: the module keeps its
// threads for the life of the process and starts one only when none is
// free, so a reading after a reading costs no thread start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t read_ahead_room = 512;
inline constexpr std::size_t read_ahead_slack = 64;
inline constexpr int read_ahead_most_buffers = 4;

struct read_ahead;

struct read_ahead_block {
    char* data;            // the bytes read: read_ahead_room writable bytes before, slack zeros behind
    std::size_t size;      // how many: the block size, less only for the last block
    std::int64_t offset;   // file offset of data[0]
    bool last;             // the end of the file (or a read error) follows: ask for no more
};

// Starts reading `file` at its current position (0 when that cannot be
// told) in blocks of `block_size` bytes, with `buffers` (2 to
// read_ahead_most_buffers) buffers and a thread when `use_thread`; with one
// buffer and no thread when `use_thread` is false, when the stream has no
// descriptor or is not a regular file, or when no thread can be started.
// Throws std::bad_alloc when the buffers cannot be had.
read_ahead* read_ahead_open(std::FILE* file, std::size_t block_size, int buffers, bool use_thread);

// The next block: waits until it is read, copies `keep_bytes` (at most
// read_ahead_room) bytes at `keep` to just before its data (they may lie in
// the block lent before, which is given back only after the copy), and
// lends it. Returns false only when asked again after the last block, with
// nothing changed. Never checks for a keyboard break: its caller does, once
// per block.
bool read_ahead_next(read_ahead* ahead, const char* keep, std::size_t keep_bytes, read_ahead_block& block);

// The host's error number of the read that ended the blocks early, 0 when
// they ended at the end of the file (or have not ended).
int read_ahead_error(const read_ahead* ahead);

// True when the blocks come from the module's own thread.
bool read_ahead_threaded(const read_ahead* ahead);

// Stops the thread's reading, waits until it has let go and frees the
// buffers; nothing for null.
void read_ahead_close(read_ahead* ahead);
