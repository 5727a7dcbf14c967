// One pass over one station: its list of logs, then each log's new items
// page by page, each page stored as one step, from the first stored row
// that the log's growth changed (collect_station.cpp says how it is found).
// A log whose head hash changed, that shrank or that lists fewer items than
// are stored is loaded anew from its first item. Only GET requests are
// made: nothing on the station changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "collect_config.h"
#include "collect_http.h"
#include "collect_target.h"

struct station_pass {
    bool complete = false;
    std::string problem;          // why not, when not complete
    std::size_t logs = 0;         // logs the station lists
    std::uint64_t new_items = 0;  // items stored by this pass
    std::size_t reloaded = 0;     // logs loaded anew although some of them was stored
    bool refused = false;         // the station refused the token: trying again will not help
};

// `page_size`: items asked for per request (1..1000, what velk-web gives at most).
station_pass collect_station_once(const collect_station& station, station_http& http, collect_target& target,
                                  std::size_t page_size);
