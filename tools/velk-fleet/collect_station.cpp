#include "collect_station.h"

#include <algorithm>
#include <future>

namespace {

enum class fetch_result { json, failed, refused, not_found };

// One GET whose reply must be JSON with status 200; the reason in
// `problem` when it is not.
fetch_result fetch_json(station_http& http, const std::string& url, http_reply& reply, std::string& problem) {
    if (!http.get(url, reply, problem)) {
        problem = url + ": " + problem;
        return fetch_result::failed;
    }
    if (reply.status == 401 || reply.status == 403) {
        problem = url + ": the station refused the token (HTTP " + std::to_string(reply.status) + ")";
        return fetch_result::refused;
    }
    if (reply.status == 404) {
        problem = url + ": not found (HTTP 404)";
        return fetch_result::not_found;
    }
    if (reply.status != 200) {
        problem = url + ": HTTP " + std::to_string(reply.status);
        return fetch_result::failed;
    }
    if (reply.content_type.rfind("application/json", 0) != 0) {
        problem = url + ": the reply is " + (reply.content_type.empty() ? "untyped" : reply.content_type) +
                  ", not JSON";
        return fetch_result::failed;
    }
    return fetch_result::json;
}

enum class log_result { done, gone, failed };

// One page of a log's items, fetched, read and checked against the log as
// the list gave it.
struct fetched_page {
    fetch_result fetched = fetch_result::failed;
    bool good = false;
    item_page page;
    std::string problem;
};

fetched_page fetch_page(station_http& http, const std::string& url, const station_log& listed, std::uint64_t from) {
    fetched_page out;
    http_reply reply;
    out.fetched = fetch_json(http, url, reply, out.problem);
    if (out.fetched != fetch_result::json) return out;
    item_page& page = out.page;
    if (!parse_item_page(reply.body, page, out.problem)) {
        out.problem = url + ": " + out.problem;
        return out;
    }
    if (page.from != from || page.name != listed.name) {
        out.problem = url + ": the reply is for another log or item";
        return out;
    }
    // Replaced or cut short since the list was made: the next pass starts
    // it anew from the list it then gets.
    if (page.head_hash != listed.head_hash || page.size < listed.size || page.items < listed.items) {
        out.problem = listed.name + " changed while it was read; it is read anew on the next try";
        return out;
    }
    if (page.rows.empty() && from <= page.items) {
        out.problem = url + ": the log lists " + std::to_string(page.items) + " items but the reply holds none";
        return out;
    }
    out.good = true;
    return out;
}

// The new items of one log, from where the database stands.
//
// Rows already stored can change while the log grows: an item is read up
// to the end line that leaves no channel open, so the items that no such
// line has closed yet, always the last ones, gain the samples that come.
// The items close in file order, and every open item gains from each new
// sample: a stored row that came back the same means that it and all rows
// before it stand. So the re-read starts at the last stored item and steps
// back a page at a time while the page's first row differs from the stored
// one; from there on the rows are stored again by their keys.
//
// While a page is stored, the next one is already being fetched.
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
    bool settling = next > 1;   // looking for the first stored row that changed
    const std::uint64_t first_new = anew ? 1 : static_cast<std::uint64_t>(stored.items) + 1;
    const std::string base = station.url + "/api/logs/" + http.escape(listed.name) + "/items?count=" +
                             std::to_string(page_size) + "&from=";
    auto fetch_from = [&](std::uint64_t from) { return fetch_page(http, base + std::to_string(from), listed, from); };
    std::future<fetched_page> ahead;
    for (;;) {
        fetched_page current = ahead.valid() ? ahead.get() : fetch_from(next);
        if (current.fetched == fetch_result::not_found) return log_result::gone;   // removed since the list was made
        if (current.fetched == fetch_result::refused) pass.refused = true;
        if (!current.good) {
            problem = current.problem;
            return log_result::failed;
        }
        const item_page& page = current.page;
        if (settling) {
            bool same = false;
            if (!page.rows.empty() && !target.row_unchanged(station.name, listed.name, page.rows.front(), same, problem)) {
                problem = "database: " + problem;
                return log_result::failed;
            }
            if (!same && next > 1) {
                next = next > page_size ? next - page_size : 1;
                continue;
            }
            settling = false;
        }
        const bool last = next + page.rows.size() > page.items;
        const std::uint64_t through = next + page.rows.size();   // one past the last row stored
        // The handle is the fetching thread's alone until get().
        if (!last) ahead = std::async(std::launch::async, fetch_from, through);
        // A page with nothing new stores only the log's size, hash and time.
        station_log step = listed;
        step.size = page.size;
        step.items = page.items;
        if (!target.store_step(station.name, step, anew, page.rows, problem)) {
            problem = "database: " + problem;
            return log_result::failed;   // the fetch ahead is waited for as `ahead` goes
        }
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
    const fetch_result fetched = fetch_json(http, url, reply, pass.problem);
    if (fetched == fetch_result::refused) pass.refused = true;
    if (fetched != fetch_result::json) return pass;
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
