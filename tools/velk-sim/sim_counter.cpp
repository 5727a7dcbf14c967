/*
 * Produces the counter's output on demand: sim_next hands out one queued entry a call and, when
 * the queue is empty, runs the simulation until there is one. While a channel is open that means
 * taking samples moment by moment; when all are idle, a random pause is queued and a new item
 * opened. Each line goes through emit_line, which counts it and moves the simulated clock by its
 * transmission time. All random draws come from one state, so adding, removing or reordering a
 * draw changes what follows for the same seed. sim_start must come first.
 */
#include "sim_counter.h"

#include <cmath>
#include <cstdio>
#include <algorithm>

namespace {

constexpr int pairs_per_line = 38;          // "D " + 76 characters: 78, within the reader's 80
constexpr double open_chance = 1.0 / 150;   // per moment and idle channel while others report
constexpr double noise_sigma = 1.2;
constexpr double pi = 3.14159265358979323846;

// splitmix64: the same stream for a seed on every build.
std::uint64_t next_random(sim_counter& counter) {
    std::uint64_t z = (counter.random_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 53 bits fill a double exactly, giving 0 up to but not including 1. sim_next relies on
// that when it takes the logarithm of 1 minus a draw.
double uniform(sim_counter& counter) { return static_cast<double>(next_random(counter) >> 11) * 0x1.0p-53; }
double uniform(sim_counter& counter, double low, double high) { return low + (high - low) * uniform(counter); }
// Both ends are included: for 60 to 400 the remainder runs from 0 to 340. high must not be below
// low.
int uniform_int(sim_counter& counter, int low, int high) {
    return low + static_cast<int>(next_random(counter) % static_cast<std::uint64_t>(high - low + 1));
}

// Box-Muller, using the cosine half only. The two draws are separate statements because the order
// of evaluation within one expression is not fixed, and a zero draw is replaced to keep the
// logarithm finite.
double gaussian(sim_counter& counter) {
    double u = uniform(counter);
    double v = uniform(counter);
    return std::sqrt(-2.0 * std::log(u > 0 ? u : 1e-300)) * std::cos(2 * pi * v);
}

double lobe(double x, double centre, double width) {
    double d = (x - centre) / width;
    return std::exp(-0.5 * d * d);
}

// The noiseless signal of a pulse at sample `position`.
double pulse_value(const sim_pulse& pulse, int position) {
    // The half puts each sample at the middle of its slot, so a pulse is symmetric: with length
    // 20, positions 9 and 10 give 0.475 and 0.525. The length must not be 0.
    double x = (position + 0.5) / pulse.length;
    switch (pulse.kind) {
    case item_kind::real_fish:
        // The fish passes one electrode pair, then the next: a lobe of each sign.
        return pulse.amplitude * (lobe(x, 0.35, pulse.width) - pulse.second_lobe * lobe(x, 0.65, pulse.width));
    case item_kind::dummy_fish:
        return pulse.amplitude * lobe(x, 0.5, pulse.width);
    case item_kind::event:
        // An electrical disturbance: a sharp start, ringing down.
        return pulse.amplitude * std::exp(-3.0 * x) * std::sin(2 * pi * pulse.frequency * x) *
               std::min(1.0, position / 2.0);
    }
    return 0;
}

// Without the limits, a value of 130 would be cut to the byte 0x82 by sim_encode_pair and read
// back as -126.
int clamp_sample(double value) {
    long rounded = std::lround(value);
    return static_cast<int>(rounded < -128 ? -128 : rounded > 127 ? 127 : rounded);
}

// The text must already end in its CR, so that the byte count and the clock include it. A full
// data line of 79 characters at 2400 baud moves the clock by 0.33 seconds.
void emit_line(sim_counter& counter, const std::string& text) {
    sim_output out;
    out.what = sim_output::line;
    out.text = text;
    counter.bytes_out += static_cast<long long>(text.size());
    ++counter.lines_out;
    counter.clock_seconds += static_cast<double>(text.size()) * 10.0 / static_cast<double>(counter.settings.baud);
    counter.queued.push_back(out);
}

void flush_data(sim_counter& counter) {
    if (counter.data_pairs == 0) return;
    emit_line(counter, counter.data_line + "\r");
    counter.data_line = "D ";
    counter.data_pairs = 0;
}

// A negative limit means none. The limits only stop new items; those already open run to their
// end, so the output can exceed byte_limit.
bool may_open(const sim_counter& counter) {
    const sim_settings& s = counter.settings;
    return (s.item_limit < 0 || counter.items_started < s.item_limit) &&
           (s.byte_limit < 0 || counter.bytes_out < s.byte_limit);
}

void open_item(sim_counter& counter, int ch) {
    sim_channel& channel = counter.channel[ch];
    sim_pulse& pulse = channel.pulse;
    double kind_draw = uniform(counter);
    // Resets the position too; the old pulse's end position could otherwise close the new item
    // after its first sample.
    pulse = sim_pulse{};
    double sign = uniform(counter) < 0.5 ? -1.0 : 1.0;
    if (kind_draw < 0.7) {
        pulse.kind = item_kind::real_fish;
        pulse.length = uniform_int(counter, 60, 400);
        pulse.amplitude = sign * uniform(counter, 35, 120);
        pulse.width = uniform(counter, 0.08, 0.14);
        pulse.second_lobe = uniform(counter, 0.6, 1.0);
    } else if (kind_draw < 0.9) {
        pulse.kind = item_kind::dummy_fish;
        pulse.length = uniform_int(counter, 20, 120);
        pulse.amplitude = sign * uniform(counter, 8, 35);
        pulse.width = uniform(counter, 0.12, 0.2);
    } else {
        pulse.kind = item_kind::event;
        pulse.length = uniform_int(counter, 12, 60);
        pulse.amplitude = sign * uniform(counter, 80, 127);
        pulse.frequency = uniform(counter, 2, 5);
    }
    channel.open = true;
    // Numbers run from 1 to 9999 and then start at 1 again, which keeps the field at four digits.
    counter.item_counter = counter.item_counter % 9999 + 1;
    channel.item_number = counter.item_counter;
    ++counter.items_started;
    ++counter.kind_count[static_cast<int>(pulse.kind)];

    long now = counter.settings.start_seconds + static_cast<long>(counter.clock_seconds);
    now %= 86400;
    int peak = clamp_sample(pulse.amplitude);
    char header[96];
    std::snprintf(header, sizeof header, "S %04d %02ld:%02ld:%02ld %+04d Ch %d %c %3d%c \r", channel.item_number,
                  now / 3600, now / 60 % 60, now % 60, peak, ch + 1, pulse.kind == item_kind::event ? 'E' : ' ',
                  pulse.length > 999 ? 999 : pulse.length, pulse.kind == item_kind::dummy_fish ? '*' : ' ');
    // Samples still waiting were taken before this item opened, so they go out ahead of its
    // header.
    flush_data(counter);
    emit_line(counter, header);
}

void close_item(sim_counter& counter, int ch) {
    char end[40];
    std::snprintf(end, sizeof end, "F %d %04d\r", ch + 1, counter.channel[ch].item_number);
    // The item's last samples may still be in the unfinished data line and must precede its end
    // line.
    flush_data(counter);
    emit_line(counter, end);
    counter.channel[ch].open = false;
}

// One moment: a sample of every open channel in increasing channel order,
// then the items that ended close and idle channels may open.
void run_moment(sim_counter& counter) {
    for (int ch = 0; ch < 4; ++ch) {
        sim_channel& channel = counter.channel[ch];
        if (!channel.open) continue;
        int value = clamp_sample(pulse_value(channel.pulse, channel.pulse.position) + noise_sigma * gaussian(counter));
        ++channel.pulse.position;
        char h, l;
        sim_encode_pair(ch, value, &h, &l);
        counter.data_line += h;
        counter.data_line += l;
        // A full line is sent even in mid-moment: with four channels open, 38 pairs are nine
        // moments and two samples of the tenth.
        if (++counter.data_pairs == pairs_per_line) flush_data(counter);
    }
    for (int ch = 0; ch < 4; ++ch) {
        sim_channel& channel = counter.channel[ch];
        if (channel.open && channel.pulse.position >= channel.pulse.length) close_item(counter, ch);
    }
    // A channel that closed just above may open again in this same moment. The order of the
    // conditions matters, as no random number is drawn for a busy channel or once a limit is
    // reached.
    for (int ch = 0; ch < counter.settings.channels; ++ch) {
        if (!counter.channel[ch].open && may_open(counter) && uniform(counter) < open_chance) open_item(counter, ch);
    }
}

bool any_open(const sim_counter& counter) {
    for (const auto& channel : counter.channel)
        if (channel.open) return true;
    return false;
}

}  // namespace

// Channel 2 with value -5 (0xFB) gives h = 0x6F and l = 0x3B. h stays within 0x40 to 0x7F and l
// within 0x30 to 0x3F, so the halves cannot be confused and both fit seven data bits.
void sim_encode_pair(int channel, int value, char* h, char* l) {
    unsigned bits = static_cast<unsigned>(value) & 0xFF;
    *h = static_cast<char>(0x40 | ((channel & 3) << 4) | (bits >> 4));
    *l = static_cast<char>(0x30 | (bits & 0x0F));
}

void sim_start(sim_counter& counter, const sim_settings& settings) {
    counter = sim_counter{};
    counter.settings = settings;
    // The channel count bounds indexes into an array of four, and emit_line divides by the baud
    // rate, so both are brought into range here.
    if (counter.settings.channels < 1) counter.settings.channels = 1;
    if (counter.settings.channels > 4) counter.settings.channels = 4;
    if (counter.settings.baud == 0) counter.settings.baud = 2400;
    counter.random_state = settings.seed;
    counter.data_line = "D ";
}

void sim_next(sim_counter& counter, sim_output& out) {
    while (counter.queued.empty()) {
        if (any_open(counter)) {
            run_moment(counter);
            continue;
        }
        // Nothing is queued or open and no item may start; that state does not change, so later
        // calls return finished as well.
        if (!may_open(counter)) {
            out = sim_output{};
            return;
        }
        // A quiet spell, then the next burst starts on a channel.
        double gap = -counter.settings.mean_gap_seconds * std::log(1.0 - uniform(counter));
        // The gap is exponentially distributed: a mean of 2 and a draw of 0.5 give 1.39 seconds.
        // The clock moves before open_item so that the header shows the time after the pause.
        counter.clock_seconds += gap;
        sim_output pause;
        pause.what = sim_output::pause;
        pause.seconds = gap;
        counter.queued.push_back(pause);
        open_item(counter, uniform_int(counter, 0, counter.settings.channels - 1));
    }
    out = counter.queued.front();
    counter.queued.pop_front();
}
