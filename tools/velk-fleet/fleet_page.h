// The fleet page that velk-web shows beside the station pages when it is
// pointed at a fleet database (velk-web --fleet ADDRESS): per station the
// items by kind and by channel and the time of the newest item, the very
// numbers `velk-fleet summary` prints, as JSON (/api/fleet) and as an HTML
// table with the id "fleet" (/fleet).
//
// JSON: {"stations": [{"station": "north", "items": 1500,
//          "kinds": {"real": N, "dummy": N, "event": N, "event+dummy": N, "unmarked": N},
//          "channels": {"1": N, "2": N, "3": N, "4": N, "none": N},
//          "newest": "2026-12-24T16:00:00Z" or null}, ...]}
// every kind and channel listed, with 0 where a station has none.
//
// Thread: any; the store passed in belongs to the calling thread.
#pragma once

#include <string>
#include <vector>

#include "fleet_store.h"

// The kinds in the order the page shows them; the channels follow as 1-4, then none.
extern const char* const fleet_page_kinds[5];

std::string fleet_page_json(const std::vector<fleet_station_summary>& stations);
std::string fleet_page_html(const std::vector<fleet_station_summary>& stations);
