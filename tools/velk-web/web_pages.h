// What velk-web answers with: the JSON of the logs, a log's summary and its
// item rows (keyed by the columns of velk-export's items CSV), and the HTML
// of the start page and a log's page.
//
// Thread: any; the caller holds the log's lock (shared) while these read
// its index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station.h"
#include "web_request.h"

// "YYYY-MM-DDTHH:MM:SSZ" of a time in seconds since 1970.
std::string iso_time(std::int64_t seconds);

// Rows `from`.. of the log (at most `count`, fewer at its end), read from
// the log as the export reads it, with `reader` when given (kept by the
// caller from call to call), else a reader of its own. False when the log
// cannot be read.
bool item_rows(const station_log& log, std::size_t from, std::size_t count, nlohmann::json& rows,
               log_lines* reader = nullptr);

// {"name", "size", "head_hash", "items", "real_fish", "dummy_fish", "events", "newest"};
// the newest item's row read as item_rows reads it.
nlohmann::json summary_json(const station_log& log, log_lines* reader = nullptr);

// {"name", "size", "items", "head_hash", "modified"}: a row of /api/logs.
nlohmann::json log_listing_json(const station_log& log);

// What the log page shows besides the summary.
struct log_page_view {
    std::size_t item = 1;          // the item whose chart is shown
    std::size_t after = 0;         // the item the page came from
    int after_page = 1;            // and the page it was left at
    bool carry_given = false;      // the state that page left, when the link said it
    chart_carry carry;
    chart_carry carry_after;       // what the page shown leaves to the next item
    int page = 1, pages = 1;       // the chart's page and the item's pages
    std::string adapter = "vga";
    std::size_t rows_from = 1;     // the first row of the items table
    std::size_t prev_real = 0, next_real = 0;   // N and L from this item; 0: none
    bool chart_shown = true;       // the page asked for can be drawn
    std::string chart_problem;     // why the item (from this page or a later one) cannot be drawn
};
inline constexpr std::size_t log_page_rows = 100;

// N and L as the browser finds them: the nearest item after (before) `item`
// that is neither an event nor a dummy fish, or 0.
std::size_t next_real_item(const station_index& index, std::size_t item);
std::size_t previous_real_item(const station_index& index, std::size_t item);

// With `fleet_link` the page links to the fleet page.
std::string start_page_html(const std::string& station_name, const std::vector<nlohmann::json>& logs,
                            bool fleet_link = false);
std::string log_page_html(const std::string& station_name, const station_log& log, const log_page_view& view);

// The page's script (live counts, keyboard keys) and style sheet.
extern const char web_script[];
extern const char web_style[];

// Text for HTML: & < > " ' escaped.
std::string html_escape(const std::string& text);
