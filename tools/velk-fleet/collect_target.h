// What velk-fleet collect needs of the fleet database: where each log of a
// station stands, and one step of a log stored in one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect_json.h"

struct stored_log {
    bool known = false;
    std::uint64_t size = 0;
    std::string head_hash;
    std::int64_t items = 0;   // the last item stored (items are stored from 1 without gaps)
    std::string modified;
};

class collect_target {
public:
    virtual ~collect_target() = default;

    virtual bool stored_state(const std::string& station, const std::string& log, stored_log& out,
                              std::string& problem) = 0;

    // Whether the row stored under `row.item` is `row` field for field.
    virtual bool row_unchanged(const std::string& station, const std::string& log, const collected_item& row,
                               bool& same, std::string& problem) = 0;

    // In one transaction: when `anew`, the log's items stored so far are
    // dropped; otherwise those numbered `rows[0].item` and on, which the
    // station may have changed since (its last item grows while it is
    // logged). Then `rows` are added, and the log's size, head hash, time and
    // item count set from `log` and the rows. Either all of it or none is
    // stored.
    virtual bool store_step(const std::string& station, const station_log& log, bool anew,
                            const std::vector<collected_item>& rows, std::string& problem) = 0;
};
