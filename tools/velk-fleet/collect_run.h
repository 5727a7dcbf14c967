// velk-fleet collect's run over all stations: a few worker threads, each
// taking the next station due; a station whose pass fails is due again
// after a back-off (retry_wait, doubled each time) until it has had `tries`
// passes (a station that refuses the token is not tried again). One
// station's trouble never holds up the others.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect_config.h"
#include "collect_station.h"
#include "collect_target.h"

struct collect_options {
    unsigned jobs = 8;            // stations worked on at once
    int tries = 3;                // passes a station gets in one run
    double retry_wait_s = 5;      // before the second pass; doubled for each further one
    long timeout_ms = 30000;      // the most one request may take
    std::size_t page_size = 1000;  // velk-web gives at most 1000 a request
};

struct station_outcome {
    std::string name;
    bool complete = false;
    int passes = 0;
    std::string problem;             // the last pass's reason, when not complete
    std::size_t logs = 0;
    std::uint64_t new_items = 0;     // over all passes
    std::size_t reloaded = 0;
};

// Opens a database connection for one worker; null with the reason.
using target_opener = std::function<std::unique_ptr<collect_target>(std::string& problem)>;

// Called (from any worker, one call at a time) when a pass fails and the
// station will be tried again.
using retry_note = std::function<void(const std::string& station, int pass, double wait_s, const std::string& why)>;

// The outcomes in the order of `stations`.
std::vector<station_outcome> collect_all(const std::vector<collect_station>& stations, const target_opener& open,
                                         const collect_options& options, const retry_note& note);
