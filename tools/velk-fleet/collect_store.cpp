/*
 * Puts collected rows into the fleet store and answers what is stored there. Each call of a target
 * does its database work through guarded, which turns a thrown error into false with its text and
 * rolls back; for SQLite it also holds one mutex shared by all targets of the process. Items take
 * the store's form in to_row, both for writing and for comparing. A target's connection and its
 * station ids have no lock of their own, so one thread at a time may use it.
 */
#include "collect_store.h"

#include <map>
#include <mutex>

#include "fleet_store.h"

namespace {

// SQLite takes one writer at a time: its steps go one after another
// rather than waiting on the file's lock.
std::mutex sqlite_writer;

fleet_item_row to_row(const collected_item& item) {
    fleet_item_row row;
    row.item = item.item;
    row.position = item.position;
    row.channel = item.channel.value_or(0);
    row.kind = item.kind;
    row.label = item.label;
    for (int c = 0; c < 4; ++c) {
        const collected_channel& from = item.ch[c];
        fleet_channel_columns& to = row.ch[c];
        to.samples = from.samples;
        // A peak counts only together with its time. The 0 filled in below for a missing value is
        // told from a real 0 by has_peak.
        to.has_peak = from.peak.has_value() && from.peak_time.has_value();
        to.peak = from.peak.value_or(0);
        to.peak_time = from.peak_time.value_or(0);
    }
    row.length = item.length;
    return row;
}

// Peaks are compared only where both rows have one, so whatever the store gives for a channel
// without a peak makes no difference.
bool same_row(const fleet_item_row& a, const fleet_item_row& b) {
    for (int c = 0; c < 4; ++c) {
        const fleet_channel_columns &x = a.ch[c], &y = b.ch[c];
        if (x.samples != y.samples || x.has_peak != y.has_peak ||
            (x.has_peak && (x.peak != y.peak || x.peak_time != y.peak_time)))
            return false;
    }
    return a.item == b.item && a.position == b.position && a.channel == b.channel && a.kind == b.kind &&
           a.label == b.label && a.length == b.length;
}

class store_target : public collect_target {
public:
    store_target(std::unique_ptr<fleet_store> store, bool serial) : store_(std::move(store)), serial_(serial) {}

    bool stored_state(const std::string& station, const std::string& log, stored_log& out,
                      std::string& problem) override {
        return guarded(problem, [&] {
            const auto record = store_->find_log(station_id(station), log);
            out = stored_log{};
            if (!record) return;
            out.known = true;
            out.size = static_cast<std::uint64_t>(record->size);
            out.head_hash = record->head_hash;
            out.items = record->items;
            out.modified = record->modified;
        });
    }

    bool row_unchanged(const std::string& station, const std::string& log, const collected_item& row, bool& same,
                       std::string& problem) override {
        return guarded(problem, [&] {
            const auto stored = store_->find_item(station_id(station), log, row.item);
            same = stored.has_value() && same_row(*stored, to_row(row));
        });
    }

    bool store_step(const std::string& station, const station_log& log, bool anew,
                    const std::vector<collected_item>& rows, std::string& problem) override {
        // Converted before guarded is entered, so that other SQLite writers are not held up by it.
        std::vector<fleet_item_row> converted;
        converted.reserve(rows.size());
        for (const collected_item& item : rows) converted.push_back(to_row(item));
        return guarded(problem, [&] {
            store_->begin();
            const std::int64_t id = station_id(station);
            // Starting from the stored record keeps its item count when a page brings no rows.
            fleet_log_record record = store_->find_log(id, log.name).value_or(fleet_log_record{});
            record.name = log.name;
            record.size = static_cast<std::int64_t>(log.size);
            record.head_hash = log.head_hash;
            record.loaded_through = 0;
            record.resume_item = 1;
            if (anew) record.items = 0;
            // The count can go down for a while: with 2500 items stored and a re-read that settles
            // on the page 1500 to 2499, the rows from 1500 on are dropped, the page is added and
            // the count becomes 2499. It thus still names the last item stored if the run stops
            // here, and the next page goes on at 2500.
            if (!rows.empty()) record.items = rows.back().item;
            record.modified = log.modified;
            const std::int64_t log_id = store_->replace_log(id, record, anew);
            if (!converted.empty()) {
                if (!anew) store_->drop_items_from(log_id, converted.front().item);
                store_->append_items(log_id, converted.data(), converted.size());
            }
            store_->commit();
        });
    }

private:
    template <typename F>
    bool guarded(std::string& problem, F&& work) {
        // Declared outside the try, so the lock is still held during the rollback below.
        std::unique_lock<std::mutex> lock(sqlite_writer, std::defer_lock);
        if (serial_) lock.lock();
        try {
            work();
            return true;
        } catch (const fleet_store_error& e) {
            problem = e.what();
        } catch (const std::exception& e) {
            problem = e.what();
        }
        // Failed reads come here too, without a begin of their own. An error from the rollback is
        // swallowed, so `problem` keeps the first reason.
        try {
            store_->rollback();
        } catch (const std::exception&) {
            // the connection is gone; the transaction with it
        }
        return false;
    }

    // To be called inside guarded only: the first time a name is asked for, this writes to the
    // database, even on behalf of stored_state.
    std::int64_t station_id(const std::string& name) {
        const auto known = station_ids_.find(name);
        if (known != station_ids_.end()) return known->second;
        const std::int64_t id = store_->upsert_station(name);
        station_ids_.emplace(name, id);
        return id;
    }

    std::unique_ptr<fleet_store> store_;
    bool serial_;
    std::map<std::string, std::int64_t> station_ids_;
};

}  // namespace

std::unique_ptr<collect_target> open_collect_target(const std::string& url, bool migrate, std::string& problem) {
    try {
        std::unique_ptr<fleet_store> store = fleet_open_store(url);
        if (migrate) store->migrate();
        // Any url without one of these prefixes, matched in lower case, has its steps serialized.
        const bool postgresql =
            url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0 || url.rfind("pg:", 0) == 0;
        return std::make_unique<store_target>(std::move(store), !postgresql);
    } catch (const std::exception& e) {
        problem = e.what();
        return nullptr;
    }
}
