// The fleet's database: stations, their log files and the log files' items,
// one schema in either engine. SQLite (one file) is a station's own;
// PostgreSQL is the fleet's. The schema is made and brought up to date by
// the program (fleet_schema.h), never by hand.
//
// An item row holds exactly the columns of `velk-export items`; it is keyed
// by its log file and item number, so that no row is stored twice. A log
// file is keyed by its station and name.
//
// Every call throws fleet_store_error with a message fit for the user when
// the engine refuses; the open transaction is then to be rolled back (the
// store's destructor does that too, so a failed run leaves the database as
// it was before it). Statements take their values as parameters only.
//
// Thread: one store belongs to one thread at a time; open one per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct fleet_store_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A channel's three columns; peak and peak_time are NULL (has_peak false)
// for a channel without samples, as the CSV leaves them empty.
struct fleet_channel_columns {
    std::int64_t samples = 0;
    bool has_peak = false;
    std::int64_t peak = 0;
    std::int64_t peak_time = 0;
};

// One item: the columns of `velk-export items` in their order.
struct fleet_item_row {
    std::int64_t item = 0;       // from 1, in file order
    std::int64_t position = 0;   // byte offset the chart is drawn from
    int channel = 0;             // 1..4; 0 stores NULL (the CSV's empty field)
    std::string kind;            // real, dummy, event, event+dummy, unmarked
    std::string label;           // UTF-8, as the CSV has it unquoted
    fleet_channel_columns ch[4];
    std::int64_t length = 0;
};

// What the store knows of one log file of a station.
struct fleet_log_record {
    std::string name;                 // base name in the station folder
    std::int64_t size = 0;            // bytes when it was last loaded
    std::string head_hash;            // lower-case hex SHA-256 of its first min(size, 4096) bytes
    std::int64_t loaded_through = 0;  // file offset from which the next load reads on (0: from the start)
    std::int64_t resume_item = 1;     // number of the first item whose header lies at or after loaded_through
    std::int64_t items = 0;           // items stored: numbers 1..items
    std::string modified;             // the file's modification time, ISO 8601 UTC ("2026-12-24T16:00:00Z"),
                                      // when its newest stored items were loaded; empty before any
};

// Per station: how many items of each kind and on each channel, and the
// time of its newest item (the latest `modified` of its log files that hold
// items; empty when none).
struct fleet_station_summary {
    std::string station;
    std::int64_t items = 0;
    std::vector<std::pair<std::string, std::int64_t>> by_kind;   // sorted by kind
    std::vector<std::pair<int, std::int64_t>> by_channel;        // sorted; channel 0 counts the NULLs
    std::string newest;
};

class fleet_store {
public:
    virtual ~fleet_store() = default;

    // The engine's name ("sqlite" or "postgresql") and where it is, for messages.
    virtual std::string describe() const = 0;

    // Creates the tables or brings them up to the newest version, each
    // numbered migration in a transaction of its own. Returns the version.
    virtual int migrate() = 0;

    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;   // harmless when no transaction is open

    // The station's id, the station made when it is new.
    virtual std::int64_t upsert_station(const std::string& name) = 0;

    // The record of a station's log file, or none.
    virtual std::optional<fleet_log_record> find_log(std::int64_t station_id, const std::string& name) = 0;

    // Stores `record` as the log file's (made when new) and returns its id.
    // With `drop_items` its stored items are deleted first: the log was cut
    // short or replaced and is loaded anew.
    virtual std::int64_t replace_log(std::int64_t station_id, const fleet_log_record& record, bool drop_items) = 0;

    // Deletes a log file's items from number `first_item` on: a load that
    // reads a grown log again from an earlier item replaces them.
    virtual void drop_items_from(std::int64_t log_id, std::int64_t first_item) = 0;

    // Appends item rows to a log file (PostgreSQL through COPY). A row whose
    // number is already stored for that log is refused by the key: the whole
    // call fails.
    virtual void append_items(std::int64_t log_id, const fleet_item_row* rows, std::size_t count) = 0;

    // One stored row of a station's log file, or none.
    virtual std::optional<fleet_item_row> find_item(std::int64_t station_id, const std::string& name,
                                                    std::int64_t item) = 0;

    // Every stored row of a station's log file in item order (tests and checks).
    virtual std::vector<fleet_item_row> log_items(std::int64_t station_id, const std::string& name) = 0;

    // Per station, sorted by name.
    virtual std::vector<fleet_station_summary> summary() = 0;
};

// Opens a store by its address:
//   postgresql://... or postgres://...   a libpq URI
//   pg:CONNINFO                          a libpq keyword/value string ("host=/tmp dbname=fleet")
//   sqlite:PATH, or a plain PATH         an SQLite file (made when missing)
// Throws fleet_store_error when it cannot connect or open.
std::unique_ptr<fleet_store> fleet_open_store(const std::string& address);
