/*
 * Turns the per-station summary of a fleet database into a JSON document or a complete HTML page.
 * Reading and rendering are separate: the caller first fills a vector through fleet_page_read,
 * then passes it to either renderer, and neither of those touches the database. Both look their
 * counts up through the same two helpers and walk fleet_summary_kinds for the kinds, so they agree
 * in numbers and order. No state is kept between calls.
 */
#include "fleet_page.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "fleet_summary.h"

namespace {

// The summary may leave out a kind it has no count for; the search then ends without a match and
// gives 0, so each column is still filled.
std::int64_t kind_total(const fleet_station_summary& s, const std::string& kind) {
    for (const auto& [k, n] : s.by_kind)
        if (k == kind) return n;
    return 0;
}

// Channel 0 stands for items without a channel, which both renderers show as "none".
std::int64_t channel_total(const fleet_station_summary& s, int channel) {
    for (const auto& [c, n] : s.by_channel)
        if (c == channel) return n;
    return 0;
}

// Works on one input character at a time, so the ampersand of an entity just written is not
// escaped again: "a<b" becomes "a&lt;b". Bytes outside the five cases pass unchanged, which keeps
// UTF-8 sequences whole.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

bool fleet_page_read(const std::string& address, std::vector<fleet_station_summary>& stations, std::string& problem) {
    try {
        // The assignment happens only once the summary has been read, so after a fleet_store_error
        // the caller's vector still holds what it held before. Other exceptions pass through to
        // the caller.
        stations = fleet_open_store(address)->summary();
        return true;
    } catch (const fleet_store_error& e) {
        problem = e.what();
    }
    return false;
}

std::string fleet_page_json(const std::vector<fleet_station_summary>& stations) {
    // Made an array explicitly, so that a fleet without stations gives [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const fleet_station_summary& s : stations) {
        nlohmann::json kinds = nlohmann::json::object(), channels = nlohmann::json::object();
        for (const char* kind : fleet_summary_kinds) kinds[kind] = kind_total(s, kind);
        for (int c = 1; c <= 4; ++c) channels[std::to_string(c)] = channel_total(s, c);
        channels["none"] = channel_total(s, 0);
        list.push_back({{"station", s.station},
                        {"items", s.items},
                        {"kinds", kinds},
                        {"channels", channels},
                        {"newest", s.newest.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.newest)}});
    }
    // Replacement characters for bytes that are not UTF-8, rather than an
    // exception, should a station name in the database hold any.
    return nlohmann::json{{"stations", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string fleet_page_html(const std::vector<fleet_station_summary>& stations) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>velk-web: fleet</title>\n"
        "<link rel=\"stylesheet\" href=\"/velk-web.css\">\n</head>\n<body>\n<h1>Fleet</h1>\n"
        "<p><a href=\"/\">This station's logs</a> &middot; <a href=\"/api/fleet\">The fleet as JSON</a></p>\n"
        "<table id=\"fleet\">\n<thead>\n<tr><th rowspan=\"2\">station</th><th rowspan=\"2\">items</th>"
        "<th colspan=\"5\">by kind</th><th colspan=\"5\">by channel</th><th rowspan=\"2\">newest item</th></tr>\n<tr>";
    // The headings above span five columns, so fleet_summary_kinds must have five entries for the
    // table to line up.
    for (const char* kind : fleet_summary_kinds) page += std::string("<th>") + kind + "</th>";
    page += "<th>1</th><th>2</th><th>3</th><th>4</th><th>none</th></tr>\n</thead>\n<tbody>\n";
    for (const fleet_station_summary& s : stations) {
        page += "<tr><td>" + escaped(s.station) + "</td><td>" + std::to_string(s.items) + "</td>";
        for (const char* kind : fleet_summary_kinds) page += "<td>" + std::to_string(kind_total(s, kind)) + "</td>";
        // Same order as the channel headings, with 0 last under "none".
        for (int c : {1, 2, 3, 4, 0}) page += "<td>" + std::to_string(channel_total(s, c)) + "</td>";
        page += "<td>" + (s.newest.empty() ? std::string("-") : escaped(s.newest)) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}
