// velk-fleet summary: per station the items by kind and by channel and the
// time of the newest item, as a table, from either engine.
//
// Thread: any.
#pragma once

#include <cstdio>
#include <vector>

#include "fleet_store.h"

// The kinds, in the table's order (those of `velk-export items`).
extern const char* const fleet_summary_kinds[5];

// Writes the table: a header line, then a line per station with its items,
// the count of each kind, of channels 1-4 and of items without a channel
// ("none"), and its newest item's time ("-" when none).
void fleet_write_summary(const std::vector<fleet_station_summary>& stations, std::FILE* out);
