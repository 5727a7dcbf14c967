// The SQLite engine: one file, the station's own database.
#include <sqlite3.h>

#include <cstring>

#include "fleet_sql.h"

namespace {

class sqlite_sql final : public fleet_sql {
public:
    explicit sqlite_sql(const std::string& path) : path_(path) {
        const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw fleet_store_error("cannot open the SQLite database " + path + ": " + why);
        }
        sqlite3_extended_result_codes(db_, 1);
        // Another program writing (a load beside a summary) is waited for.
        sqlite3_busy_timeout(db_, 10000);
        run("PRAGMA foreign_keys = ON", {});
    }
    ~sqlite_sql() override {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }

    fleet_dialect dialect() const override { return fleet_dialect::sqlite; }
    std::string describe() const override { return "sqlite database " + path_; }

    fleet_result run(const char* statement, const std::vector<fleet_value>& parameters) override {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db_, statement, -1, &st, nullptr));
        struct finalizer {
            sqlite3_stmt* st;
            ~finalizer() { sqlite3_finalize(st); }
        } keep{st};
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const std::string name = "$" + std::to_string(i + 1);
            const int at = sqlite3_bind_parameter_index(st, name.c_str());
            if (at == 0) continue;
            if (parameters[i]) {
                check(sqlite3_bind_text(st, at, parameters[i]->data(), static_cast<int>(parameters[i]->size()),
                                        SQLITE_TRANSIENT));
            } else {
                check(sqlite3_bind_null(st, at));
            }
        }
        fleet_result rows;
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) check(rc);
            std::vector<fleet_value> row;
            const int columns = sqlite3_column_count(st);
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin_writing(bool) override { run("BEGIN IMMEDIATE", {}); }

    void append_items(std::int64_t log_id, const fleet_item_row* rows, std::size_t count) override {
        if (!insert_)
            check(sqlite3_prepare_v3(db_,
                                     "INSERT INTO items VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10,"
                                     " ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
                                     -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr));
        for (std::size_t i = 0; i < count; ++i) {
            const fleet_item_row& r = rows[i];
            sqlite3_bind_int64(insert_, 1, log_id);
            sqlite3_bind_int64(insert_, 2, r.item);
            sqlite3_bind_int64(insert_, 3, r.position);
            if (r.channel > 0) {
                sqlite3_bind_int(insert_, 4, r.channel);
            } else {
                sqlite3_bind_null(insert_, 4);
            }
            sqlite3_bind_text(insert_, 5, r.kind.data(), static_cast<int>(r.kind.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 6, r.label.data(), static_cast<int>(r.label.size()), SQLITE_STATIC);
            for (int c = 0; c < 4; ++c) {
                const fleet_channel_columns& ch = r.ch[c];
                sqlite3_bind_int64(insert_, 7 + 3 * c, ch.samples);
                if (ch.has_peak) {
                    sqlite3_bind_int64(insert_, 8 + 3 * c, ch.peak);
                    sqlite3_bind_int64(insert_, 9 + 3 * c, ch.peak_time);
                } else {
                    sqlite3_bind_null(insert_, 8 + 3 * c);
                    sqlite3_bind_null(insert_, 9 + 3 * c);
                }
            }
            sqlite3_bind_int64(insert_, 19, r.length);
            const int rc = sqlite3_step(insert_);
            sqlite3_reset(insert_);
            if (rc != SQLITE_DONE) {
                if (rc == SQLITE_CONSTRAINT_PRIMARYKEY)
                    throw fleet_store_error(describe() + ": item " + std::to_string(r.item) +
                                            " of this log is stored already");
                check(rc);
            }
        }
    }

private:
    void check(int rc) {
        if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
        throw fleet_store_error(describe() + ": " + sqlite3_errmsg(db_));
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

}  // namespace

std::unique_ptr<fleet_sql> fleet_open_sqlite(const std::string& path) {
    if (path.empty()) throw fleet_store_error("sqlite: needs a file name");
    return std::make_unique<sqlite_sql>(path);
}
