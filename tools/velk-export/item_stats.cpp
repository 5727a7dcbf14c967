#include "item_stats.h"

#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// An item whose lines are being read.
struct live_item {
    item_stats* stats;
    bool active[counter_channels];
    int last_channel;   // above every channel at the item's start: its first sample opens a moment
};

// A pass that finds no line of any item for this many bytes seeks to the
// next item's position instead of reading on.
constexpr std::int64_t seek_gap = 1 << 20;

// What one data line adds to an item, worked out once for all the items
// the line belongs to. Moments are counted from the line's first sample:
// whether that sample opens a moment depends on the item's last channel,
// every later one only on the line itself.
struct line_summary {
    int count = 0;                       // samples
    int first_channel = 0, last_channel = 0;
    int later_moments = 0;               // moments opened by the samples after the first
    struct {
        int samples;
        int peak;                        // farthest from 0, the first such
        int peak_moment;                 // moments after the first sample's
    } channel[counter_channels];
};

void summarise_line(const char* line, line_summary& out) {
    out.count = 0;
    out.later_moments = 0;
    for (auto& ch : out.channel) ch = {0, 0, 0};
    sample_cursor cursor = sample_cursor_of(line);
    counter_sample sample;
    int previous = 0;
    while (next_sample(cursor, sample)) {
        const int c = sample.channel, v = sample.value;
        if (out.count == 0) {
            out.first_channel = c;
        } else if (c <= previous) {
            ++out.later_moments;
        }
        previous = c;
        ++out.count;
        auto& ch = out.channel[c];
        if (ch.samples == 0 || std::abs(v) > std::abs(ch.peak)) {
            ch.peak = v;
            ch.peak_moment = out.later_moments;
        }
        ++ch.samples;
    }
    out.last_channel = previous;
}

void add_line(live_item& item, const line_summary& line) {
    if (line.count == 0) return;
    item_stats& st = *item.stats;
    // A sample whose channel is not above the one before opens a moment.
    const std::int64_t opens = line.first_channel <= item.last_channel ? 1 : 0;
    const std::int64_t first_moment = st.moments + opens - 1;
    for (int c = 0; c < counter_channels; ++c) {
        const auto& from = line.channel[c];
        if (from.samples == 0) continue;
        channel_stats& ch = st.channel[c];
        if (ch.samples == 0 || std::abs(from.peak) > std::abs(ch.peak)) {
            ch.peak = from.peak;
            ch.peak_time = first_moment + from.peak_moment;
        }
        ch.samples += from.samples;
    }
    st.moments += opens + line.later_moments;
    item.last_channel = line.last_channel;
}

bool none_active(const live_item& item) {
    for (bool a : item.active)
        if (a) return false;
    return true;
}

}  // namespace

bool item_stats_of_range(std::FILE* file, const std::int64_t* positions, std::size_t count, item_stats* stats) {
    for (std::size_t i = 0; i < count; ++i) stats[i] = item_stats{};
    auto reader = std::make_unique<log_reader>();
    std::vector<live_item> live;
    line_summary summary;
    char line[80];
    std::size_t next = 0;
    while (next < count) {
        // One pass over the file from the next item's position; it ends when
        // no item is open and the next one lies behind it or far ahead.
        if (fseeko(file, static_cast<off_t>(positions[next]), SEEK_SET) != 0) return false;
        log_reader_start(*reader, file);
        live.clear();
        const std::size_t first_of_pass = next;
        log_line_view view;
        while (log_reader_next(*reader, view)) {
            while (next < count && positions[next] == view.start) {
                live.push_back(live_item{&stats[next], {}, 99});
                ++next;
            }
            if (live.empty()) {
                if (next >= count || positions[next] < view.start || positions[next] - view.start > seek_gap) break;
                continue;
            }
            copy_line_text(view, line, sizeof line);
            switch (counter_line_kind_of(line)) {
            case counter_header_line: {
                const int c = header_channel(line);
                if (c >= 0)
                    for (live_item& item : live) item.active[c] = true;
                break;
            }
            case counter_end_line: {
                const int c = end_channel(line);
                if (c < 0) break;
                std::size_t kept = 0;
                for (std::size_t i = 0; i < live.size(); ++i) {
                    live[i].active[c] = false;
                    if (none_active(live[i])) {
                        live[i].stats->ended = true;
                    } else {
                        live[kept++] = live[i];
                    }
                }
                live.resize(kept);
                break;
            }
            case counter_data_line:
                summarise_line(line, summary);
                for (live_item& item : live) add_line(item, summary);
                break;
            case counter_other_line:
                break;
            }
        }
        if (std::ferror(file)) return false;
        // An item at the very end of the file (or beyond it) has no lines.
        if (next == first_of_pass) ++next;
    }
    return true;
}
