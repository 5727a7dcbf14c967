#include "item_stats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data_line.h"

static_assert(log_lines_padding >= data_line_readable, "a data line's text is read in whole vectors");

namespace {

// An item whose lines are being read, as numbers of the pass that reads it.
struct live_item {
    item_stats* stats;
    bool active[counter_channels];
    std::int64_t first_line;                    // the pass's line at which the item starts
    std::int64_t samples_before[counter_channels];
    std::int64_t first_moment;                  // the pass's moment of the item's first sample; -1 before it
};

// A channel's line peaks that may still be the peak of an item, from the
// oldest: each is farther from 0 than every later line's peak, or as far
// (an earlier peak wins a tie). The peak of the lines from line a to now is
// the first kept from line a on.
struct kept_peak {
    int size;                 // |peak|
    int peak;
    std::int64_t line;
    std::int64_t moment;      // the pass's moment of the peak
};

// A pass that finds no line of any item for this many bytes seeks to the
// next item's position instead of reading on.
constexpr std::int64_t seek_gap = 1 << 20;

bool none_active(const live_item& item) {
    for (bool a : item.active)
        if (a) return false;
    return true;
}

}  // namespace

namespace {

// The lines of one pass: running totals shared by every item of the pass,
// so that a data line costs the same however many items it belongs to.
struct pass_state {
    std::int64_t line = 0;                       // lines read
    std::int64_t moments = 0;                    // moments opened, the pass's first sample's included
    int last_channel = 99;
    std::int64_t samples[counter_channels] = {};
    std::vector<kept_peak> peaks[counter_channels];
};

void add_line(pass_state& pass, const data_line_summary& line, std::vector<live_item*>& waiting) {
    if (line.count == 0) return;
    const std::int64_t opens = line.first_channel <= pass.last_channel ? 1 : 0;
    const std::int64_t first_moment = pass.moments + opens - 1;
    // An item's first sample opens its first moment whatever came before,
    // and from there on its moments open with the pass's.
    for (live_item* item : waiting) item->first_moment = first_moment;
    waiting.clear();
    for (int c = 0; c < counter_channels; ++c) {
        const auto& from = line.channel[c];
        if (from.samples == 0) continue;
        pass.samples[c] += from.samples;
        std::vector<kept_peak>& kept = pass.peaks[c];
        const int size = std::abs(from.peak);
        while (!kept.empty() && kept.back().size < size) kept.pop_back();
        kept.push_back({size, from.peak, pass.line, first_moment + from.peak_moment});
    }
    pass.moments += opens + line.later_moments;
    pass.last_channel = line.last_channel;
}

void finish_item(const pass_state& pass, const live_item& item) {
    item_stats& st = *item.stats;
    st.ended = true;
    if (item.first_moment < 0) return;   // no sample
    st.moments = pass.moments - item.first_moment;
    for (int c = 0; c < counter_channels; ++c) {
        channel_stats& ch = st.channel[c];
        ch.samples = pass.samples[c] - item.samples_before[c];
        if (ch.samples == 0) continue;
        const std::vector<kept_peak>& kept = pass.peaks[c];
        auto peak = std::lower_bound(kept.begin(), kept.end(), item.first_line,
                                     [](const kept_peak& k, std::int64_t line) { return k.line < line; });
        ch.peak = peak->peak;
        ch.peak_time = peak->moment - item.first_moment;
    }
}

}  // namespace

bool item_stats_of_range(log_lines& reader, int fd, const std::int64_t* positions, std::size_t count,
                         item_stats* stats) {
    for (std::size_t i = 0; i < count; ++i) stats[i] = item_stats{};
    // Items live in a deque-like vector of their own; `live` points at them.
    std::vector<live_item> items(count);
    std::vector<live_item*> live, waiting;
    pass_state pass;
    data_line_summary summary;
    char line[log_lines_text_limit + 1];   // a header or end line, NUL-terminated for its field tests
    std::size_t next = 0;
    while (next < count) {
        // One pass over the file from the next item's position; it ends when
        // no item is open and the next one lies behind it or far ahead.
        log_lines_start(reader, fd, positions[next]);
        live.clear();
        waiting.clear();
        pass.line = pass.moments = 0;
        pass.last_channel = 99;
        for (int c = 0; c < counter_channels; ++c) {
            pass.samples[c] = 0;
            pass.peaks[c].clear();
        }
        const std::size_t first_of_pass = next;
        log_line view;
        for (; log_lines_next(reader, view); ++pass.line) {
            while (next < count && positions[next] == view.start) {
                live_item& item = items[next];
                item = live_item{&stats[next], {}, pass.line, {}, -1};
                for (int c = 0; c < counter_channels; ++c) item.samples_before[c] = pass.samples[c];
                live.push_back(&item);
                waiting.push_back(&item);
                ++next;
            }
            if (live.empty()) {
                if (next >= count || positions[next] < view.start || positions[next] - view.start > seek_gap) break;
                continue;
            }
            const char first = view.length > 0 ? view.text[0] : '\0';
            if (first == 'D') {
                summarise_data_line(view.text, view.length, summary);
                add_line(pass, summary, waiting);
                continue;
            }
            std::memcpy(line, view.text, view.length);
            line[view.length] = '\0';
            switch (counter_line_kind_of(line)) {
            case counter_header_line: {
                const int c = header_channel(line);
                if (c >= 0)
                    for (live_item* item : live) item->active[c] = true;
                break;
            }
            case counter_end_line: {
                const int c = end_channel(line);
                if (c < 0) break;
                std::size_t kept = 0;
                for (std::size_t i = 0; i < live.size(); ++i) {
                    live[i]->active[c] = false;
                    if (none_active(*live[i])) {
                        finish_item(pass, *live[i]);
                    } else {
                        live[kept++] = live[i];
                    }
                }
                live.resize(kept);
                // An item that ended before its first sample waits no more.
                std::size_t still = 0;
                for (live_item* item : waiting)
                    if (!item->stats->ended) waiting[still++] = item;
                waiting.resize(still);
                break;
            }
            case counter_data_line:   // taken above
            case counter_other_line:
                break;
            }
        }
        if (reader.error != 0) return false;
        // The file ended inside these items: they are counted as far as they go.
        for (live_item* item : live) {
            finish_item(pass, *item);
            item->stats->ended = false;
        }
        // An item at the very end of the file (or beyond it) has no lines.
        if (next == first_of_pass) ++next;
    }
    return true;
}
