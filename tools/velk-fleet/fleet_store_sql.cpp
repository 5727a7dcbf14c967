/*
 * Turns store calls into SQL statements with text parameters, run through whichever engine the
 * address selects, and reads the results back by column position. The tables must have been made
 * by migrate before the other calls can use them. A load goes from station to log file to items,
 * each step needing the id that the one before returned. One flag records whether a transaction is
 * open, and the begin, commit and rollback calls, the migrations and the destructor all rely on
 * it.
 */
#include <algorithm>
#include <ctime>
#include <map>

#include "fleet_sql.h"

namespace {

std::string text_of(std::int64_t n) { return std::to_string(n); }

// NULL reads as 0, so a caller that must tell the two apart tests the value itself first.
std::int64_t number_of(const fleet_value& value) {
    if (!value) return 0;
    return std::stoll(*value);
}

class sql_store final : public fleet_store {
public:
    explicit sql_store(std::unique_ptr<fleet_sql> sql) : sql_(std::move(sql)) {}
    // The body runs before the members are destroyed, so the engine is still there for the
    // rollback. The error is caught because an exception leaving a destructor ends the program.
    ~sql_store() override {
        if (open_) {
            try {
                sql_->run("ROLLBACK");
            } catch (const fleet_store_error&) {
                // The connection is gone: the engine drops the transaction itself.
            }
        }
    }

    std::string describe() const override { return sql_->describe(); }

    // Applies the migrations missing from the database, in list order, and returns the last one's
    // number even when there was nothing to do; an empty list gives 0.
    int migrate() override {
        int version = 0;
        for (const fleet_migration& m : fleet_migrations(sql_->dialect())) {
            // The write lock comes before the look at the version, so two programs starting
            // together cannot both find a migration missing and apply it twice.
            sql_->begin_writing(true);
            open_ = true;
            // This runs once for every migration, so the statement has to succeed when the table
            // exists already.
            sql_->run(fleet_migrations_table);
            const fleet_result done =
                sql_->run("SELECT version FROM fleet_migrations WHERE version = $1", {text_of(m.version)});
            if (done.empty()) {
                for (const std::string& statement : m.statements) sql_->run(statement.c_str());
                // Recorded in the same transaction as the statements it stands for: after a
                // failure neither remains, and the next run tries the migration again.
                sql_->run("INSERT INTO fleet_migrations (version, applied) VALUES ($1, $2)",
                          {text_of(m.version), now_text()});
            }
            commit();
            version = m.version;
        }
        return version;
    }

    void begin() override {
        sql_->begin_writing(false);
        open_ = true;
    }
    void commit() override {
        // The flag is cleared only once COMMIT has succeeded; if it throws, rollback or the
        // destructor still has a transaction to end.
        sql_->run("COMMIT");
        open_ = false;
    }
    void rollback() override {
        if (!open_) return;
        // Cleared before the statement runs, so that a ROLLBACK that throws is not tried again by
        // the destructor.
        open_ = false;
        sql_->run("ROLLBACK");
    }

    std::int64_t upsert_station(const std::string& name) override {
        const fleet_result found = sql_->run("SELECT id FROM stations WHERE name = $1", {name});
        if (!found.empty()) return number_of(found[0][0]);
        // Another program may have added the station since the SELECT. Setting the name to itself
        // changes nothing but makes RETURNING give the existing id, where DO NOTHING would return
        // no row.
        const fleet_result made = sql_->run(
            "INSERT INTO stations (name) VALUES ($1) ON CONFLICT (name) DO UPDATE SET name = excluded.name RETURNING id",
            {name});
        return number_of(made.at(0).at(0));
    }

    std::optional<fleet_log_record> find_log(std::int64_t station_id, const std::string& name) override {
        const fleet_result found = sql_->run(
            "SELECT name, size, head_hash, loaded_through, resume_item, items, modified FROM log_files"
            " WHERE station_id = $1 AND name = $2",
            {text_of(station_id), name});
        if (found.empty()) return std::nullopt;
        const auto& row = found[0];
        fleet_log_record record;
        record.name = row[0].value_or("");
        record.size = number_of(row[1]);
        record.head_hash = row[2].value_or("");
        record.loaded_through = number_of(row[3]);
        record.resume_item = number_of(row[4]);
        record.items = number_of(row[5]);
        record.modified = row[6].value_or("");
        return record;
    }

    // A known log file is updated in place and keeps its id, so its stored items still belong to
    // it. Every other field is overwritten, and `items` is stored as given, not counted: the
    // caller has to keep it in step with the rows it appends or drops.
    std::int64_t replace_log(std::int64_t station_id, const fleet_log_record& record, bool drop_items) override {
        const fleet_result made = sql_->run(
            "INSERT INTO log_files (station_id, name, size, head_hash, loaded_through, resume_item, items, modified)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"
            " ON CONFLICT (station_id, name) DO UPDATE SET size = excluded.size, head_hash = excluded.head_hash,"
            " loaded_through = excluded.loaded_through, resume_item = excluded.resume_item,"
            " items = excluded.items, modified = excluded.modified"
            " RETURNING id",
            {text_of(station_id), record.name, text_of(record.size), record.head_hash, text_of(record.loaded_through),
             text_of(record.resume_item), text_of(record.items), record.modified});
        const std::int64_t id = number_of(made.at(0).at(0));
        if (drop_items) sql_->run("DELETE FROM items WHERE log_file_id = $1", {text_of(id)});
        return id;
    }

    // With items 1 to 100 stored, a `first_item` of 98 deletes 98, 99 and 100. The log file's
    // record is left alone and needs its own replace_log.
    void drop_items_from(std::int64_t log_id, std::int64_t first_item) override {
        sql_->run("DELETE FROM items WHERE log_file_id = $1 AND item >= $2", {text_of(log_id), text_of(first_item)});
    }

    void append_items(std::int64_t log_id, const fleet_item_row* rows, std::size_t count) override {
        if (count > 0) sql_->append_items(log_id, rows, count);
    }

    std::optional<fleet_item_row> find_item(std::int64_t station_id, const std::string& name,
                                            std::int64_t item) override {
        const std::vector<fleet_item_row> rows = items_where(station_id, name, item);
        if (rows.empty()) return std::nullopt;
        return rows[0];
    }

    std::vector<fleet_item_row> log_items(std::int64_t station_id, const std::string& name) override {
        return items_where(station_id, name, 0);
    }

    std::vector<fleet_station_summary> summary() override {
        // A std::map keeps its values in place as others are added, so the pointers in
        // station_of_log stay valid; it also gives the order by name.
        std::map<std::string, fleet_station_summary> stations;
        std::map<std::int64_t, fleet_station_summary*> station_of_log;
        // The LEFT JOIN keeps a station without log files: its one row has a NULL id, and it is
        // listed with zero counts.
        const fleet_result logs = sql_->run(
            "SELECT s.name, l.id, l.items, l.modified FROM stations s LEFT JOIN log_files l ON l.station_id = s.id");
        for (const auto& r : logs) {
            fleet_station_summary& s = stations[r[0].value_or("")];
            s.station = r[0].value_or("");
            if (!r[1]) continue;
            station_of_log[number_of(r[1])] = &s;
            // Times in this one fixed-width UTC form sort as text in time order, so a string
            // comparison finds the latest.
            if (number_of(r[2]) > 0 && r[3] && *r[3] > s.newest) s.newest = *r[3];
        }
        // Grouped by log file alone, the rows are read in key order without
        // a sort, each kind and channel counted beside the others; the
        // stations are added up here. Rows of another kind or channel (a
        // collected station's) are counted by a grouping of them all.
        const fleet_result counts = sql_->run(
            "SELECT log_file_id, COUNT(*),"
            " COUNT(*) FILTER (WHERE kind = 'real'), COUNT(*) FILTER (WHERE kind = 'dummy'),"
            " COUNT(*) FILTER (WHERE kind = 'event'), COUNT(*) FILTER (WHERE kind = 'event+dummy'),"
            " COUNT(*) FILTER (WHERE kind = 'unmarked'),"
            " COUNT(*) FILTER (WHERE channel IS NULL), COUNT(*) FILTER (WHERE channel = 1),"
            " COUNT(*) FILTER (WHERE channel = 2), COUNT(*) FILTER (WHERE channel = 3),"
            " COUNT(*) FILTER (WHERE channel = 4)"
            " FROM items GROUP BY log_file_id");
        // The order must match the query's: kinds in columns 2 to 6, then channels in 7 to 11,
        // where the first counts the NULLs as channel 0.
        static const char* const kinds[] = {"real", "dummy", "event", "event+dummy", "unmarked"};
        bool all_counted = true;
        for (const auto& r : counts) {
            std::int64_t kinds_total = 0, channels_total = 0;
            for (int k = 0; k < 5; ++k) kinds_total += number_of(r[2 + k]);
            for (int c = 0; c < 5; ++c) channels_total += number_of(r[7 + c]);
            // A row of an unlisted kind or channel is in COUNT(*) but in no filter. With 10 items
            // of which one has another kind, the kinds add up to 9, and every log file is then
            // counted by the general grouping below.
            all_counted = all_counted && kinds_total == number_of(r[1]) && channels_total == number_of(r[1]);
        }
        if (all_counted) {
            for (const auto& r : counts) {
                const auto found = station_of_log.find(number_of(r[0]));
                // The queries are separate statements, so a log file stored between them can have
                // counts here but no station above.
                if (found == station_of_log.end()) continue;
                fleet_station_summary& s = *found->second;
                s.items += number_of(r[1]);
                // Zero counts are left out, as the general grouping has no rows for them either;
                // both ways give the same lists.
                for (int k = 0; k < 5; ++k)
                    if (number_of(r[2 + k]) > 0) add(s.by_kind, std::string(kinds[k]), number_of(r[2 + k]));
                for (int c = 0; c < 5; ++c)
                    if (number_of(r[7 + c]) > 0) add(s.by_channel, c, number_of(r[7 + c]));
            }
        } else {
            const fleet_result groups =
                sql_->run("SELECT log_file_id, kind, channel, COUNT(*) FROM items GROUP BY log_file_id, kind, channel");
            for (const auto& r : groups) {
                const auto found = station_of_log.find(number_of(r[0]));
                if (found == station_of_log.end()) continue;
                fleet_station_summary& s = *found->second;
                const std::int64_t n = number_of(r[3]);
                s.items += n;
                add(s.by_kind, r[1].value_or(""), n);
                // A NULL channel becomes 0 through number_of, the same key as in the filtered
                // counts.
                add(s.by_channel, static_cast<int>(number_of(r[2])), n);
            }
        }
        std::vector<fleet_station_summary> out;
        for (auto& [name, s] : stations) {
            std::sort(s.by_kind.begin(), s.by_kind.end());
            std::sort(s.by_channel.begin(), s.by_channel.end());
            out.push_back(std::move(s));
        }
        return out;
    }

private:
    // The rows of a log file in item order: all of them, or item `only`.
    std::vector<fleet_item_row> items_where(std::int64_t station_id, const std::string& name, std::int64_t only) {
        std::string statement =
            "SELECT i.item, i.position, i.channel, i.kind, i.label,"
            " i.ch1_samples, i.ch1_peak, i.ch1_peak_time, i.ch2_samples, i.ch2_peak, i.ch2_peak_time,"
            " i.ch3_samples, i.ch3_peak, i.ch3_peak_time, i.ch4_samples, i.ch4_peak, i.ch4_peak_time, i.length"
            " FROM items i JOIN log_files l ON l.id = i.log_file_id"
            " WHERE l.station_id = $1 AND l.name = $2";
        std::vector<fleet_value> parameters{text_of(station_id), name};
        if (only > 0) {
            // The third parameter is added only together with its condition, since PostgreSQL
            // refuses more values than the statement has parameters.
            statement += " AND i.item = $3";
            parameters.push_back(text_of(only));
        }
        statement += " ORDER BY i.item";
        const fleet_result found = sql_->run(statement.c_str(), parameters);
        std::vector<fleet_item_row> rows;
        rows.reserve(found.size());
        for (const auto& r : found) {
            fleet_item_row row;
            row.item = number_of(r[0]);
            row.position = number_of(r[1]);
            row.channel = static_cast<int>(number_of(r[2]));
            row.kind = r[3].value_or("");
            row.label = r[4].value_or("");
            for (int c = 0; c < 4; ++c) {
                row.ch[c].samples = number_of(r[5 + 3 * c]);
                // Taken from the NULL itself, because number_of gives 0 for a missing peak as well
                // as for a real peak of 0.
                row.ch[c].has_peak = r[6 + 3 * c].has_value();
                row.ch[c].peak = number_of(r[6 + 3 * c]);
                row.ch[c].peak_time = number_of(r[7 + 3 * c]);
            }
            row.length = number_of(r[17]);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Adds `n` to the key's total, or appends the key when it is new. The search is linear, which
    // suits the handful of kinds and channels; summary sorts the lists afterwards.
    template <typename Key>
    static void add(std::vector<std::pair<Key, std::int64_t>>& totals, const Key& key, std::int64_t n) {
        for (auto& [k, total] : totals)
            if (k == key) {
                total += n;
                return;
            }
        totals.emplace_back(key, n);
    }

    static std::string now_text() {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return text;
    }

    std::unique_ptr<fleet_sql> sql_;
    // True from a successful begin_writing until the transaction is committed or a rollback is
    // tried.
    bool open_ = false;
};

}  // namespace

std::unique_ptr<fleet_store> fleet_store_on(std::unique_ptr<fleet_sql> sql) {
    return std::make_unique<sql_store>(std::move(sql));
}

// A URI goes to libpq whole, while "pg:" and "sqlite:" are cut off first: "sqlite:fleet.db" opens
// "fleet.db". An address with none of these prefixes is taken as a file name.
std::unique_ptr<fleet_store> fleet_open_store(const std::string& address) {
    auto starts = [&address](const char* prefix) { return address.rfind(prefix, 0) == 0; };
    if (address.empty()) throw fleet_store_error("no database given");
    if (starts("postgresql://") || starts("postgres://")) return fleet_store_on(fleet_open_postgresql(address));
    if (starts("pg:")) return fleet_store_on(fleet_open_postgresql(address.substr(3)));
    if (starts("sqlite:")) return fleet_store_on(fleet_open_sqlite(address.substr(7)));
    return fleet_store_on(fleet_open_sqlite(address));
}
