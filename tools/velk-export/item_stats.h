// What each item of a log holds, read the way the trace renderer reads it:
// from the item's position in the index, every line up to the end line that
// leaves no channel open (or the end of the file), the lines of other items
// in between included. Per channel the samples, the peak and when it came;
// the item's length in moments.
//
// Moments follow the renderer's rule (a sample whose channel is not above
// the one before opens a new moment), counted per item: the item's first
// sample opens its first moment, whatever the item before left behind. The
// pages of the chart play no part: an item longer than a page is counted
// whole.
//
// Thread: any; item_stats_of_range keeps no state between calls, so several
// threads may run it at once, each with a reader of its own.
#pragma once

#include <cstdint>
#include <cstddef>

#include "log_lines.h"
#include "logging/counter_record.h"

struct channel_stats {
    std::int64_t samples = 0;
    int peak = 0;                  // the sample farthest from the base line, with its sign; the first such
    std::int64_t peak_time = -1;   // its moment, counted from 0 at the item's first moment; -1 without samples
};

struct item_stats {
    channel_stats channel[counter_channels];
    std::int64_t moments = 0;   // the item's length
    bool ended = false;         // an end line closed it (false: the file ended first)
};

// Stats of `count` items whose positions (file order, as the index lists
// them) start at `positions`, read from the log open as `fd` through
// `reader` (the caller's, kept from call to call for its block). The lines
// are read once for the whole range, with running totals that every item of
// the range shares: a line costs the same however many items it belongs to.
// False on a read error (reader.error tells which).
bool item_stats_of_range(log_lines& reader, int fd, const std::int64_t* positions, std::size_t count,
                         item_stats* stats);
