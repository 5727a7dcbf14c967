// Pass one of the block scan that finds the lines of a text beginning with
// one of two bytes: bit masks of a window of bytes, 64 at a time, made with
// the widest vector instructions the processor offers (AVX-512, AVX2, SSE2,
// or one byte at a time), chosen once at start-up. The log reader
// (counter_record.h) queues the starts from these masks.
//
// For chunk k (bytes 64k .. 64k+63 of the window): its LFs; and, when it
// holds a line start (a byte a or b right after an LF, or the window's first
// byte when a line starts there), its start bits and (the LFs of the window
// before it << 16) | k, listed in order. Also whether the window holds a NUL
// byte, how many LFs it holds, and whether a line starts right behind it.
//
// Thread: any; the masks belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t line_scan_window = 1 << 16;
inline constexpr std::size_t line_scan_chunks = line_scan_window / 64;

struct line_scan_masks {
    std::uint64_t lf_bits[line_scan_chunks + 2];   // two zero words behind the last chunk's
    std::uint64_t busy_starts[line_scan_chunks];
    std::uint64_t busy_where[line_scan_chunks];
};

struct line_scan_window_result {
    std::size_t chunks = 0;          // chunks masked: bytes rounded up to 64
    std::uint32_t busy_count = 0;    // chunks listed with their starts
    std::uint32_t lines = 0;         // LFs in the window
    bool nul_free = true;            // no NUL byte in the window
    bool start_pending = false;      // the byte behind the window begins a line
};

// Masks window[0 .. bytes), bytes at most line_scan_window; the bytes behind
// the window up to the end of its last chunk must be readable (they are not
// looked at). `start_pending` says whether window[0] begins a line.
// `portable` takes the way without processor-specific code (tests compare
// the two).
line_scan_window_result line_scan_mask(const char* window, std::size_t bytes, char a, char b, bool start_pending,
                                       line_scan_masks& masks, bool portable = false);
