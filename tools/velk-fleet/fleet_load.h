// velk-fleet load: a station's log files into its database, only what is
// new since the last run. Each log file is loaded in one transaction, so a
// run that is stopped or killed half-way leaves the database as it was
// before that log, and running it again is always safe.
//
// A log that grew is read on from where the last load left it: from the
// earliest of its items whose rows could still change (an item that no end
// line has closed yet, or the last item), which are stored again. A log
// that became shorter, or whose first bytes (fleet_head.h) are no longer
// the same, is loaded anew. The rows are exactly those of `velk-export
// items` for the whole file.
//
// Thread: the calling thread; the items are counted on worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fleet_store.h"

enum class fleet_log_change { unchanged, added, grown, cut_short, replaced };

// The word for a change in the program's output.
const char* fleet_change_name(fleet_log_change change);

struct fleet_log_outcome {
    std::string name;
    fleet_log_change change = fleet_log_change::unchanged;
    std::int64_t first_item = 0;   // the first item read in this run
    std::int64_t items_read = 0;   // items read (and stored) in this run
    std::int64_t items = 0;        // the log's items in the database now
};

struct fleet_load_options {
    unsigned threads = 0;   // workers counting the items; 0: one per processor core but one
    // Told of each log just before its transaction is committed.
    std::function<void(const fleet_log_outcome&)> before_commit;
};

// The log files that `path` names: the file itself, or the regular files of
// a folder whose names match `pattern` (fnmatch, case ignored), sorted by
// name. False with the reason when it names neither.
bool fleet_list_logs(const std::string& path, const std::string& pattern, std::vector<std::string>& files,
                     std::string& problem);

// Loads the log file at `path` as the station's log `name`. False with the
// reason in `problem` when the file cannot be read (the database then is as
// it was); a store that refuses throws fleet_store_error, its transaction
// rolled back.
bool fleet_load_log(fleet_store& store, std::int64_t station_id, const std::string& path, const std::string& name,
                    const fleet_load_options& options, fleet_log_outcome& outcome, std::string& problem);
