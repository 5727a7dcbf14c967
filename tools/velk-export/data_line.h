// What one data line of the counter adds to an item: its samples per
// channel, each channel's peak and the moments its samples open.
//
// A data line's text (at most 79 characters, as a reader's 80-character
// buffer holds it) carries sample pairs from position 2: channel bits 5..4
// of h, value the 8-bit two's complement of h's low nibble then l's low
// nibble; with an odd length from position 2 the last h is paired with the
// text's end (low nibble 0). A sample whose channel is not above the one
// before it opens a moment; how the line's first sample counts depends on
// what came before the line, so it is left to the caller. A channel's peak
// is its first sample farthest from the base line.
//
// Thread: any; no state.
#pragma once

#include <cstddef>

#include "logging/counter_record.h"

struct data_line_summary {
    int count = 0;                       // samples
    int first_channel = 0, last_channel = 0;
    int later_moments = 0;               // moments opened by the samples after the first
    struct {
        int samples;
        int peak;                        // farthest from 0, the first such; 0 without samples
        int peak_moment;                 // moments opened after the first sample's up to the peak; 0 without samples
    } channel[counter_channels];
};

// Bytes from the start of a text that summarise_data_line reads, whatever
// its length: the text must be followed by readable memory up to there (it
// reads whole vectors; what lies past the text does not count).
inline constexpr std::size_t data_line_readable = 160;

// The summary of a data line's text of `length` bytes. The text ends at its
// first NUL byte, if any, as a C string would, and is taken to its first 79
// characters at most.
void summarise_data_line(const char* text, std::size_t length, data_line_summary& out);

// The same, one sample at a time without the processor's vector
// instructions, and reading no byte past the text: what every other way
// must agree with.
void summarise_data_line_portable(const char* text, std::size_t length, data_line_summary& out);

// The ways there are, for tests: summarise_data_line takes the fastest that
// the processor offers (AVX2, else SSE2 on x86-64, else portable).
enum class data_line_way { portable, sse2, avx2 };
bool data_line_way_available(data_line_way way);
void summarise_data_line_by(data_line_way way, const char* text, std::size_t length, data_line_summary& out);
