// velk-web's requests taken apart: the method, the path as the client sent
// it (still percent-encoded) and the query's pairs become one route with its
// log name and numbers checked, or the status code that refuses it.
//
// Names: a log is named by one path segment, percent-decoded once. A segment
// that decodes to something holding '/', NUL or a control character, to "."
// or "..", or to a name beginning with '.', never names a log; a bad escape,
// an empty segment or a dot segment anywhere refuses the request (400), so
// no form of a path outside the folder gets as far as the file system.
//
// Thread: any; no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plot/chart.h"

// What the drawing of a page leaves to the drawing of the next item: each
// channel's last trace y (its base line plus a sample of -128..127, so a
// whole number) and the channel of the last sample (99 before any). Links
// carry it as "carry=Y0,Y1,Y2,Y3,LAST", as velk carries it on its screen.
struct chart_carry {
    int y[4] = {static_cast<int>(channel_base[0]), static_cast<int>(channel_base[1]),
                static_cast<int>(channel_base[2]), static_cast<int>(channel_base[3])};
    int last_channel = 99;
    bool operator==(const chart_carry&) const = default;
};

enum class web_route_kind {
    refused,       // `status` says why
    start_page,    // /
    log_page,      // /logs/<name>
    chart_png,     // /logs/<name>/items/<n>.png
    api_logs,      // /api/logs
    api_summary,   // /api/logs/<name>/summary
    api_items,     // /api/logs/<name>/items
    items_csv,     // /api/logs/<name>/items.csv
    api_live,      // /api/logs/<name>/live
    login,         // /login?code=...
    script,        // /velk-web.js
    style,         // /velk-web.css
    fleet_page,    // /fleet (with --fleet)
    api_fleet,     // /api/fleet (with --fleet)
};

struct web_route {
    web_route_kind kind = web_route_kind::refused;
    int status = 404;           // for refused
    std::string reason;         // for refused: a short text for the client
    std::string log;            // the log's file name, decoded
    std::int64_t item = 0;      // log_page: ?item (0: not given); chart_png: <n>
    std::int64_t after = 0;     // ?after: the item shown before
    int after_page = 1;         // ?after_page: the page it was left at
    bool carry_given = false;   // ?carry: the state that page left (then `after` is not needed)
    chart_carry carry;
    std::int64_t from = 1;      // api_items, log_page: ?from (the log page's first table row)
    bool from_given = false;
    std::int64_t count = 100;   // api_items: ?count
    int page = 1;               // chart_png, log_page: ?page
    int rate = 0;               // ?rate 1..4 (0: the station's)
    std::string adapter = "vga";
    std::string login_code;     // login
};

using query_pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t web_path_limit = 2048;
inline constexpr std::int64_t web_items_most = 1000;

// Routes one request. `raw_path` is the request target before '?', exactly
// as received; `raw_query` its pairs, names and values still percent-encoded
// ('+' already a blank or not: both are taken).
web_route route_request(std::string_view method, std::string_view raw_path, const query_pairs& raw_query);

// Decodes %XX escapes; false on a bad escape or an encoded NUL.
bool percent_decode(std::string_view text, std::string& out);

// Percent-encodes a name for a URL path segment or a query value.
std::string percent_encode(std::string_view text);

// True when `name` may name a log in the folder (see above).
bool log_name_allowed(std::string_view name);

// The carry's text for a link, and back: false unless it is five whole
// numbers in their ranges (each y within its channel's band, the channel
// 0..3 or 99), written plainly (no sign but a minus, no leading zero).
std::string carry_text(const chart_carry& carry);
bool parse_carry(std::string_view text, chart_carry& carry);

// Splits "a=1&b=2" into its pairs, undecoded (for tests and the fuzz target).
query_pairs split_query(std::string_view query);
