// The database the collector's tests write to: an SQLite file in a folder of
// its own, or the fleet tests' PostgreSQL server (scratch_postgresql.h). A
// server that cannot start gives the reason to skip by.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fleet/scratch_postgresql.h"

class fleet_database {
public:
    explicit fleet_database(const std::string& engine) {
        if (engine == "postgresql") {
            server_ = std::make_unique<scratch_postgresql>();
            skip_ = server_->skip_reason();
            if (server_->running()) address_ = server_->address();
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fleet-db-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            skip_ = "no folder for the SQLite file";
            return;
        }
        folder_ = pattern;
        address_ = "sqlite:" + (folder_ / "fleet.db").string();
    }
    ~fleet_database() {
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }
    fleet_database(const fleet_database&) = delete;
    fleet_database& operator=(const fleet_database&) = delete;

    const std::string& address() const { return address_; }
    const std::string& skip_reason() const { return skip_; }

private:
    std::unique_ptr<scratch_postgresql> server_;
    std::filesystem::path folder_;
    std::string address_, skip_;
};
