/*
 * Prints the station summaries as an aligned text table, measuring the names first so that the
 * header and the rows share one column width. Counts are looked up by key, so the order of the
 * lists does not matter.
 */
#include "fleet_summary.h"

#include <algorithm>
#include <string>

const char* const fleet_summary_kinds[5] = {"real", "dummy", "event", "event+dummy", "unmarked"};

namespace {

template <typename Key>
long long count_of(const std::vector<std::pair<Key, std::int64_t>>& totals, const Key& key) {
    for (const auto& [k, n] : totals)
        if (k == key) return static_cast<long long>(n);
    // The store lists no zero counts, so a missing key means none.
    return 0;
}

}  // namespace

void fleet_write_summary(const std::vector<fleet_station_summary>& stations, std::FILE* out) {
    int width = static_cast<int>(std::string("station").size());
    for (const fleet_station_summary& s : stations) width = std::max(width, static_cast<int>(s.station.size()));
    std::fprintf(out, "%-*s %10s", width, "station", "items");
    for (const char* kind : fleet_summary_kinds) std::fprintf(out, " %11s", kind);
    std::fprintf(out, " %10s %10s %10s %10s %10s  %s\n", "ch1", "ch2", "ch3", "ch4", "none", "newest");
    for (const fleet_station_summary& s : stations) {
        std::fprintf(out, "%-*s %10lld", width, s.station.c_str(), static_cast<long long>(s.items));
        // Items of a kind outside the five have no column, so a row's kinds can add up to less
        // than its items.
        for (const char* kind : fleet_summary_kinds) std::fprintf(out, " %11lld", count_of(s.by_kind, std::string(kind)));
        // Channel 0 comes last to stand under "none".
        for (int channel : {1, 2, 3, 4, 0}) std::fprintf(out, " %10lld", count_of(s.by_channel, channel));
        std::fprintf(out, "  %s\n", s.newest.empty() ? "-" : s.newest.c_str());
    }
}
