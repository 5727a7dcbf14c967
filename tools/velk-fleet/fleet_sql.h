// What the store needs of an engine: statements with text parameters, and
// the bulk append of item rows in the engine's fastest way. The store's
// logic (fleet_store_sql.cpp) is written once on top of it.
//
// Thread: as fleet_store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet_schema.h"
#include "fleet_store.h"

using fleet_value = std::optional<std::string>;   // NULL as nullopt
using fleet_result = std::vector<std::vector<fleet_value>>;

class fleet_sql {
public:
    virtual ~fleet_sql() = default;
    virtual fleet_dialect dialect() const = 0;
    virtual std::string describe() const = 0;
    // A statement with parameters $1, $2, ... (values as text); the rows it returns.
    virtual fleet_result run(const char* statement, const std::vector<fleet_value>& parameters = {}) = 0;
    // A transaction that takes the database for writing at once; for a
    // migration it also keeps other programs from migrating meanwhile.
    virtual void begin_writing(bool migration) = 0;
    virtual void append_items(std::int64_t log_id, const fleet_item_row* rows, std::size_t count) = 0;
};

std::unique_ptr<fleet_sql> fleet_open_sqlite(const std::string& path);
std::unique_ptr<fleet_sql> fleet_open_postgresql(const std::string& conninfo);

// The store on top of an engine.
std::unique_ptr<fleet_store> fleet_store_on(std::unique_ptr<fleet_sql> sql);
