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
// Thread: any.
#pragma once

#include <string>
#include <vector>

#include "fleet_store.h"

// The summary of the database at `address` (velk-fleet's form), read in
// one connection of its own that is closed again. False with the reason
// (no password in it) when it cannot be opened or read.
bool fleet_page_read(const std::string& address, std::vector<fleet_station_summary>& stations, std::string& problem);

// The kinds and channels in the order of `velk-fleet summary`.
std::string fleet_page_json(const std::vector<fleet_station_summary>& stations);
std::string fleet_page_html(const std::vector<fleet_station_summary>& stations);
