#include "collect_station.h"

#include <algorithm>

namespace {

// A reply that is JSON with status 200, or the reason why not.
bool fetch_json(station_http& http, const std::string& url, http_reply& reply, std::string& problem,
                bool* refused = nullptr) {
    if (!http.get(url, reply, problem)) {
        problem = url + ": " + problem;
        return false;
    }
    if (reply.status == 401 || reply.status == 403) {
        problem = url + ": the station refused the token (HTTP " + std::to_string(reply.status) + ")";
        if (refused != nullptr) *refused = true;
        return false;
    }
    if (reply.status != 200) {
        problem = url + ": HTTP " + std::to_string(reply.status);
        return false;
    }
    if (reply.content_type.rfind("application/json", 0) != 0) {
        problem = url + ": the reply is " + (reply.content_type.empty() ? "untyped" : reply.content_type) +
                  ", not JSON";
        return false;
    }
    return true;
}

enum class log_result { done, gone, failed };

// The new items of one log, from where the database stands. The last
// stored item is fetched again: it may have grown since it was stored.
log_result collect_log(const collect_station& station, station_http& http, collect_target& target,
                       std::size_t page_size, const station_log& listed, station_pass& pass, std::string& problem) {
    stored_log stored;
    if (!target.stored_state(station.name, listed.name, stored, problem)) {
        problem = "database: " + problem;
        return log_result::failed;
    }
    bool anew = !stored.known || stored.head_hash != listed.head_hash || listed.size < stored.size ||
                listed.items < static_cast<std::uint64_t>(stored.items);
    if (anew && stored.known) ++pass.reloaded;
    if (!anew && listed.size == stored.size && listed.items == static_cast<std::uint64_t>(stored.items) &&
        listed.modified == stored.modified)
        return log_result::done;

    std::uint64_t next = anew || stored.items == 0 ? 1 : static_cast<std::uint64_t>(stored.items);
    const std::uint64_t first_new = anew ? 1 : static_cast<std::uint64_t>(stored.items) + 1;
    const std::string base = station.url + "/api/logs/" + http.escape(listed.name) + "/items?count=" +
                             std::to_string(page_size) + "&from=";
    for (;;) {
        const std::string url = base + std::to_string(next);
        http_reply reply;
        if (!http.get(url, reply, problem)) {
            problem = url + ": " + problem;
            return log_result::failed;
        }
        if (reply.status == 404) return log_result::gone;   // removed since the list was made
        if (!fetch_json(http, url, reply, problem)) return log_result::failed;
        item_page page;
        if (!parse_item_page(reply.body, page, problem)) {
            problem = url + ": " + problem;
            return log_result::failed;
        }
        if (page.from != next || page.name != listed.name) {
            problem = url + ": the reply is for another log or item";
            return log_result::failed;
        }
        // Replaced or cut short since the list was made: the next pass
        // starts it anew from the list it then gets.
        if (page.head_hash != listed.head_hash || page.size < listed.size || page.items < listed.items) {
            problem = listed.name + " changed while it was read; it is read anew on the next try";
            return log_result::failed;
        }
        if (page.rows.empty() && next <= page.items) {
            problem = url + ": the log lists " + std::to_string(page.items) + " items but the reply holds none";
            return log_result::failed;
        }
        const bool last = next + page.rows.size() > page.items;
        // A page with nothing new stores only the log's size, hash and time.
        station_log step = listed;
        step.size = page.size;
        step.items = page.items;
        if (!target.store_step(station.name, step, anew, page.rows, problem)) {
            problem = "database: " + problem;
            return log_result::failed;
        }
        const std::uint64_t through = next + page.rows.size();   // one past the last row stored
        if (through > first_new) pass.new_items += through - std::max(first_new, next);
        next = through;
        anew = false;
        if (last) return log_result::done;
    }
}

}  // namespace

station_pass collect_station_once(const collect_station& station, station_http& http, collect_target& target,
                                  std::size_t page_size) {
    station_pass pass;
    const std::string url = station.url + "/api/logs";
    http_reply reply;
    if (!fetch_json(http, url, reply, pass.problem, &pass.refused)) return pass;
    station_logs list;
    if (!parse_station_logs(reply.body, list, pass.problem)) {
        pass.problem = url + ": " + pass.problem;
        return pass;
    }
    pass.logs = list.logs.size();
    for (const station_log& log : list.logs) {
        if (collect_log(station, http, target, page_size, log, pass, pass.problem) == log_result::failed)
            return pass;
        pass.problem.clear();
    }
    pass.complete = true;
    return pass;
}
