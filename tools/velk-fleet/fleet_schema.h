// The fleet database's schema as numbered migrations, in the two dialects.
// The tables and columns are the same in both engines; only the spelling of
// a generated id and of a table kept in key order differs.
//
// Thread: any.
#pragma once

#include <string>
#include <vector>

enum class fleet_dialect { sqlite, postgresql };

struct fleet_migration {
    int version;
    std::vector<std::string> statements;
};

// The table that records which migrations are applied.
extern const char fleet_migrations_table[];

// Every migration, oldest first, spelled for `dialect`.
std::vector<fleet_migration> fleet_migrations(fleet_dialect dialect);
