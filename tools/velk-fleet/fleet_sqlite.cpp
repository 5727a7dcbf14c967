// The SQLite engine: one file, the station's own database.
#include <sqlite3.h>

#include <cstring>

#include "fleet_sql.h"

namespace {

class sqlite_sql final : public fleet_sql {
public:
    // SQLite usually hands back a handle even when opening fails, and that handle holds the
    // message. It has to be closed here, since a constructor that throws gets no destructor call.
    explicit sqlite_sql(const std::string& path) : path_(path) {
        const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw fleet_store_error("cannot open the SQLite database " + path + ": " + why);
        }
        // One store is used by one thread at a time (fleet_store.h): SQLite
        // need not lock its own calls.
        sqlite3_extended_result_codes(db_, 1);
        // Another program writing (a load beside a summary) is waited for.
        sqlite3_busy_timeout(db_, 10000);
        run("PRAGMA foreign_keys = ON", {});
    }
    ~sqlite_sql() override {
        // Statements go before the connection, as sqlite3_close refuses while one is unfinalized.
        // Finalizing a null statement does nothing, so unused inserts need no test.
        sqlite3_finalize(insert_one_);
        sqlite3_finalize(insert_many_);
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
            // SQLite treats $1 as a name and numbers parameters by first appearance, so the index
            // is looked up: in "VALUES ($2, $1)" $2 has index 1. A value whose name the statement
            // lacks gives 0 and is skipped.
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
                // The type is asked before sqlite3_column_text, which may convert the value, and
                // the byte count after it, so that it measures the converted text: the integer 42
                // comes back as "42" with 2 bytes.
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

    void begin_writing(bool) override {
        // A writer's cache of 8 MiB holds the tree's right edge, where a
        // load's rows go; filled pages go on to the file as the load goes
        // on. A cache that kept a whole large load until its commit cost
        // more in fresh memory than it saved (1 GiB of log: 3.6 s, not 2.5 s).
        if (!writing_cache_) {
            run("PRAGMA cache_size = -8192", {});
            writing_cache_ = true;
        }
        // IMMEDIATE takes the write lock at the start, waiting up to the busy timeout, for a
        // migration and a load alike, so the flag is not needed. A plain BEGIN would lock only at
        // the first write and could fail there after reads.
        run("BEGIN IMMEDIATE", {});
    }

    // Rows go in `rows_per_insert` to a statement: the statement's own
    // work per step is then shared by many rows.
    void append_items(std::int64_t log_id, const fleet_item_row* rows, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            // Full batches go first, then single rows: 70 rows become 32, 32 and six inserts of
            // one.
            const std::size_t n = count - done >= rows_per_insert ? rows_per_insert : 1;
            sqlite3_stmt* st = n == 1 ? prepared(insert_one_, 1) : prepared(insert_many_, rows_per_insert);
            for (std::size_t i = 0; i < n; ++i) bind_row(st, static_cast<int>(i * 19), log_id, rows[done + i]);
            const int rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) {
                // The extended codes switched on in the constructor tell a key clash from other
                // constraints. Batches already inserted stay in the open transaction until it is
                // rolled back.
                if (rc == SQLITE_CONSTRAINT_PRIMARYKEY)
                    throw fleet_store_error(describe() + ": an item of this log is stored already");
                check(rc);
            }
            done += n;
        }
    }

private:
    static constexpr std::size_t rows_per_insert = 32;

    // `st` refers to the member that keeps the compiled statement, so each member must be passed
    // with the same `rows` every time. The insert names no columns: bind_row's order has to match
    // the table's.
    sqlite3_stmt* prepared(sqlite3_stmt*& st, std::size_t rows) {
        if (st) return st;
        std::string text = "INSERT INTO items VALUES ";
        for (std::size_t r = 0; r < rows; ++r) {
            text += r ? ",(" : "(";
            for (int c = 0; c < 19; ++c) text += c ? ",?" : "?";
            text += ")";
        }
        check(sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr));
        return st;
    }

    // One row's values from parameter `at` + 1 on.
    static void bind_row(sqlite3_stmt* st, int at, std::int64_t log_id, const fleet_item_row& r) {
        sqlite3_bind_int64(st, at + 1, log_id);
        sqlite3_bind_int64(st, at + 2, r.item);
        sqlite3_bind_int64(st, at + 3, r.position);
        if (r.channel > 0) {
            sqlite3_bind_int(st, at + 4, r.channel);
        } else {
            // NULL has to be bound outright, as a reset statement keeps the previous row's value.
            sqlite3_bind_null(st, at + 4);
        }
        // SQLITE_STATIC makes no copy: the strings must stay unchanged until the step, which
        // append_items runs right after binding.
        sqlite3_bind_text(st, at + 5, r.kind.data(), static_cast<int>(r.kind.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, at + 6, r.label.data(), static_cast<int>(r.label.size()), SQLITE_STATIC);
        for (int c = 0; c < 4; ++c) {
            const fleet_channel_columns& ch = r.ch[c];
            // Channel c has three places from 7 + 3c: the last, c = 3, fills 16, 17 and 18, and
            // the length follows at 19.
            sqlite3_bind_int64(st, at + 7 + 3 * c, ch.samples);
            if (ch.has_peak) {
                sqlite3_bind_int64(st, at + 8 + 3 * c, ch.peak);
                sqlite3_bind_int64(st, at + 9 + 3 * c, ch.peak_time);
            } else {
                sqlite3_bind_null(st, at + 8 + 3 * c);
                sqlite3_bind_null(st, at + 9 + 3 * c);
            }
        }
        sqlite3_bind_int64(st, at + 19, r.length);
    }

    void check(int rc) {
        if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
        throw fleet_store_error(describe() + ": " + sqlite3_errmsg(db_));
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    bool writing_cache_ = false;
    sqlite3_stmt* insert_one_ = nullptr;
    sqlite3_stmt* insert_many_ = nullptr;
};

}  // namespace

std::unique_ptr<fleet_sql> fleet_open_sqlite(const std::string& path) {
    // SQLite takes an empty name as a private temporary database that is deleted on closing, so
    // nothing stored would last.
    if (path.empty()) throw fleet_store_error("sqlite: needs a file name");
    return std::make_unique<sqlite_sql>(path);
}
