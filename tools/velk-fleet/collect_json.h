// The JSON that velk-web serves, read for velk-fleet collect: the list of a
// station's logs and one page of a log's items. Every field is checked for
// its type and range, so that a station answering junk is named with what
// was wrong and nothing of it is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct station_log {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t items = 0;
    std::string head_hash;   // 64 lower-case hex digits
    std::string modified;    // ISO 8601 UTC, as velk-web gives it
};

struct station_logs {
    std::string station;   // the station folder's base name, as velk-web gives it
    std::vector<station_log> logs;
};

// One row of `velk-export items`, as the items page lists it.
struct collected_channel {
    std::int64_t samples = 0;
    std::optional<std::int64_t> peak, peak_time;   // none for a channel without samples
};

struct collected_item {
    std::int64_t item = 0;
    std::int64_t position = 0;
    std::optional<int> channel;   // 1..4; none for a digit outside them
    std::string kind;             // real, dummy, event, event+dummy or unmarked
    std::string label;            // UTF-8
    collected_channel ch[4];
    std::int64_t length = 0;
};

struct item_page {
    std::string name;
    std::uint64_t size = 0;
    std::string head_hash;
    std::uint64_t items = 0;   // items listed in the whole log
    std::uint64_t from = 0;
    std::vector<collected_item> rows;
};

// GET /api/logs. False with what is wrong in `problem`.
bool parse_station_logs(const std::string& body, station_logs& out, std::string& problem);

// GET /api/logs/<name>/items?from=F: the rows must be numbered F, F + 1, ...
bool parse_item_page(const std::string& body, item_page& out, std::string& problem);
