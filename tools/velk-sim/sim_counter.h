// The simulated four-channel fish counter: items (real fish, dummy fish,
// events) open on idle channels at random, overlap, and are reported as the
// counter's lines:
//
//   header  "S 0001 08:00:12 +087 Ch 1 E  350* "   position 0 "S", label text
//           from 2, channel digit at 24, "E" at 26 for an event, "*" at 31 for
//           a dummy fish (a blank for a real fish), a trailing blank at 32
//   data    "D " then up to 38 sample pairs h l: the channel in bits 5-4 of h,
//           the 8-bit two's-complement value's high nibble in bits 3-0 of h,
//           its low nibble in bits 3-0 of l (h = 0x40 | ch << 4 | hi,
//           l = 0x30 | lo); within a moment the open channels in increasing order
//   end     "F 1 0001"   channel digit at 2
//
// Every line ends in CR. The signal of an item is a smooth pulse of tens to
// hundreds of samples, as a fish passing the electrodes gives, with varying
// sign and size, plus noise on every reported sample. The output depends only
// on the seed and the settings.
//
// Thread: one.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct sim_settings {
    std::uint64_t seed = 1;
    int channels = 4;                  // channels 1..channels report
    long item_limit = -1;              // items to start; -1 without limit
    long long byte_limit = -1;         // no new item once this many bytes went out; -1 none
    unsigned long baud = 2400;         // for the simulated clock of the headers
    double mean_gap_seconds = 2.0;     // pause between bursts when no channel is open
    long start_seconds = 8 * 3600;     // time of day of the simulated clock's start
};

enum class item_kind { real_fish, dummy_fish, event };

struct sim_pulse {
    item_kind kind = item_kind::real_fish;
    int length = 0;         // samples
    int position = 0;       // next sample
    double amplitude = 0;   // signed
    double width = 0;       // of each lobe, as a fraction of the length
    double second_lobe = 0; // ratio of the second lobe to the first (real fish)
    double frequency = 0;   // ringing of an event, cycles over the length
};

struct sim_channel {
    bool open = false;
    int item_number = 0;
    sim_pulse pulse;
};

// What the counter produces next: a line (with its CR), or a pause of the
// line with nothing to send.
struct sim_output {
    enum { line, pause, finished } what = finished;
    std::string text;
    double seconds = 0;
};

struct sim_counter {
    sim_settings settings;
    std::uint64_t random_state = 0;
    sim_channel channel[4];
    std::string data_line;      // the data line being filled
    int data_pairs = 0;
    long items_started = 0;
    long kind_count[3] = {0, 0, 0};
    long long bytes_out = 0;    // bytes of all lines produced so far
    long long lines_out = 0;
    double clock_seconds = 0;   // simulated time since the start
    int item_counter = 0;
    std::deque<sim_output> queued;   // produced, not yet handed out
};

void sim_start(sim_counter& counter, const sim_settings& settings);
// Advances the counter until it has a line or a pause to give. `out` is
// filled; after `finished` nothing more comes.
void sim_next(sim_counter& counter, sim_output& out);

// The sample pair of a value on a channel (0..3), as two characters.
void sim_encode_pair(int channel, int value, char* h, char* l);
