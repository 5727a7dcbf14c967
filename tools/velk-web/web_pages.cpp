/*
 * Builds the JSON and HTML that describe station logs, from a log's index and, for item rows, from
 * the log itself. Item rows are made in one place, item_rows, which the summary reuses for its
 * newest item. The HTML functions join strings from small helpers and escape names and labels as
 * they go in. Links carry the reader's state in their query: the item come from, its page and the
 * carry its chart left. The script text relies on the ids and data attributes that the log page
 * writes, so the two must change together.
 */
#include "web_pages.h"

#include <ctime>
#include <cstring>

#include "export_items.h"
#include "item_stats.h"
#include "logging/counter_record.h"
#include "web_request.h"

using nlohmann::json;

namespace {

// An index entry with the item's text and position, for the export's
// functions that read one.
item_entry entry_of(const station_item& item) {
    // The braces zero whatever is not set below, so the entry holds only the text and position.
    // The copy takes its size from entry.text, so item.text must be at least that long.
    item_entry entry{};
    std::memcpy(entry.text, item.text, sizeof entry.text);
    entry.pos = item.pos;
    return entry;
}

// Builds one row from a one-based item number, its index item and stats that were already read for
// it. A value that does not exist is written as null, so a reader can tell a missing peak from a
// peak of 0.
json row_json(std::size_t number, const station_item& item, const item_stats& st) {
    const item_entry entry = entry_of(item);
    json row = json::object();
    row["item"] = number;
    row["position"] = static_cast<std::int64_t>(item.pos);
    // Channels count from 0 in the header functions and from 1 in what is shown. A result of 2 is
    // written as 3; a negative result means no channel and is written as null.
    const int channel = header_channel(item.text);
    row["channel"] = channel >= 0 ? json(channel + 1) : json(nullptr);
    row["kind"] = export_kind_of(&entry);
    const std::string label = export_label_of(&entry);
    row["label"] = label.empty() ? json(nullptr) : json(label);
    for (int c = 0; c < counter_channels; ++c) {
        // Each channel gets three keys of its own: c = 0 gives ch1_samples, ch1_peak and
        // ch1_peak_time. The keys are there even without samples, so rows share one set of keys
        // and only the two peaks turn null.
        const std::string prefix = "ch" + std::to_string(c + 1) + "_";
        const channel_stats& ch = st.channel[c];
        row[prefix + "samples"] = ch.samples;
        row[prefix + "peak"] = ch.samples > 0 ? json(ch.peak) : json(nullptr);
        row[prefix + "peak_time"] = ch.samples > 0 ? json(ch.peak_time) : json(nullptr);
    }
    row["length"] = st.moments;
    return row;
}

// Both searches for a real fish, forward and back, use this one test, so they skip the same items.
bool is_stop(const station_item& item) { return !header_is_event(item.text) && !header_is_dummy(item.text); }

// Encodes the name for a URL path only. Callers append the query after it and still have to pass
// the whole through html_escape before it goes into an attribute.
std::string log_href(const std::string& name) { return "/logs/" + percent_encode(name); }

std::string number_text(std::int64_t n) { return std::to_string(n); }

// The query part that tells a chart where the page came from: the item
// shown before, the page it was left at and, when known, what that page
// left (the item is then drawn from it alone).
std::string came_from(std::size_t item, int page, const chart_carry* carry) {
    // Each part begins with an ampersand, so this text must follow a query that already has a
    // first parameter. Page 1 and a null carry add nothing: item 7 left at page 2 without a carry
    // gives "&after=7&after_page=2", left at page 1 just "&after=7".
    return "&after=" + number_text(static_cast<std::int64_t>(item)) +
           (page != 1 ? "&after_page=" + number_text(page) : std::string()) +
           (carry ? "&carry=" + carry_text(*carry) : std::string());
}

}  // namespace

std::string iso_time(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    // gmtime_r fills this local tm, where gmtime would share one static buffer between threads. It
    // converts to UTC, which the Z in the format promises; 0 gives 1970-01-01T00:00:00Z.
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Looks at each input character once, so the ampersands it adds are not escaped again. Both kinds
// of quote are replaced, which makes the result fit for a quoted attribute as well as for element
// text. Call it once per text: a second pass would make the entities themselves visible on the
// page.
std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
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

bool item_rows(const station_log& log, std::size_t from, std::size_t count, json& rows, log_lines* reader) {
    rows = json::array();
    const station_index& index = log.index;
    // A start outside the log is not an error: the caller gets true and an empty array. The test
    // also has to come before the subtraction below, which would wrap round for a start past the
    // last item.
    if (from < 1 || from > index.items()) return true;
    // Cuts the range at the log's end, both ends counted: with 250 items, from 201 and count 100
    // leave 250 - 201 + 1 = 50 rows.
    const std::size_t n = std::min(count, index.items() - from + 1);
    // The positions are gathered first so that one call can read the stats of the whole range.
    // Slot i of positions and of stats both belong to item from + i.
    std::vector<std::int64_t> positions(n);
    for (std::size_t i = 0; i < n; ++i) positions[i] = index.item(from + i).pos;
    std::vector<item_stats> stats(n);
    log_lines own;
    // Rows are added only after the whole range was read, so on failure the caller sees false and
    // an empty array, not a part of the rows.
    if (!item_stats_of_range(reader ? *reader : own, log.fd, positions.data(), n, stats.data())) return false;
    for (std::size_t i = 0; i < n; ++i) rows.push_back(row_json(from + i, index.item(from + i), stats[i]));
    return true;
}

// Puts the index's totals together with one row read from the log. Only that row can fail, and a
// failure does not reach the caller as an error.
json summary_json(const station_log& log, log_lines* reader) {
    const station_index& index = log.index;
    const log_index_counts& counts = index.counts();
    json summary = json::object();
    summary["name"] = log.name;
    summary["size"] = index.size();
    summary["head_hash"] = index.head_hash();
    summary["items"] = index.items();
    summary["real_fish"] = counts.real_fish;
    summary["dummy_fish"] = counts.dummy_fish;
    summary["events"] = counts.events;
    // Stays null for an empty log and also when the newest row cannot be read; the other fields
    // are still good then. The page's script tests for this null and leaves its newest line as it
    // was.
    json newest = nullptr;
    if (index.items() > 0) {
        json rows;
        if (item_rows(log, index.items(), 1, rows, reader) && !rows.empty()) newest = rows[0];
    }
    summary["newest"] = newest;
    return summary;
}

// Takes its values from the log's name and index and does not go through item_rows, so a listing
// of many logs reads no item rows. start_page_html expects objects with these keys.
json log_listing_json(const station_log& log) {
    const station_index& index = log.index;
    json row = json::object();
    row["name"] = log.name;
    row["size"] = index.size();
    row["items"] = index.items();
    row["head_hash"] = index.head_hash();
    row["modified"] = iso_time(index.modified());
    return row;
}

std::size_t next_real_item(const station_index& index, std::size_t item) {
    // Starts one past the given item, so 0 searches from the first item, and the last item gives 0
    // at once because the loop does not run.
    for (std::size_t n = item + 1; n <= index.items(); ++n)
        if (is_stop(index.item(n))) return n;
    return 0;
}

std::size_t previous_real_item(const station_index& index, std::size_t item) {
    // The test compares n before lowering it, so item 5 looks at 4, 3, 2, 1 and stops, while items
    // 1 and 0 look at nothing. There is no check against the log's end: item must be at most
    // items() + 1.
    for (std::size_t n = item; n-- > 1;)
        if (is_stop(index.item(n))) return n;
    return 0;
}

namespace {

// Ends before the body tag, which each page writes itself. The script needs its defer: it reads
// document.body as soon as it runs, so the body must have been parsed by then.
std::string page_head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           html_escape(title) +
           "</title>\n<link rel=\"stylesheet\" href=\"/velk-web.css\">\n"
           "<script src=\"/velk-web.js\" defer></script>\n</head>\n";
}

// A link with a key, or the same text without a target when the key does
// nothing here (as velk's prompt leaves out F at the last item).
std::string key_link(const char* id, const std::string& href, const std::string& text, const char* key) {
    // The id and the key go in unescaped, so they must be plain literals; the address and the text
    // are escaped here and must come in raw.
    std::string html = "<a id=\"";
    html += id;
    html += "\"";
    // Without an href the script's selector, which asks for both data-key and href, does not find
    // the link, so the key does nothing. The style sheet greys the link by its aria-disabled
    // attribute.
    if (!href.empty()) html += " href=\"" + html_escape(href) + "\"";
    else html += " aria-disabled=\"true\"";
    html += " data-key=\"";
    html += key;
    html += "\">" + html_escape(text) + "</a>";
    return html;
}

// A row of the items table, its number a link to the item.
std::string row_cells(std::size_t number, const station_item& item, const std::string& href) {
    // Gives the cells without the tr around them, since the caller decides on the row's class. The
    // href comes in unescaped, and a missing channel leaves its cell empty.
    const item_entry entry = entry_of(item);
    const int channel = header_channel(item.text);
    return "<td><a href=\"" + html_escape(href) + "\">" + number_text(static_cast<std::int64_t>(number)) +
           "</a></td><td>" +
           (channel >= 0 ? number_text(channel + 1) : std::string()) + "</td><td>" + export_kind_of(&entry) +
           "</td><td>" + html_escape(export_label_of(&entry)) + "</td>";
}

std::string newest_html(const std::string& name, const station_index& index, std::size_t current, int page,
                        const chart_carry& carry) {
    // Returns before items() is used as an item number, because an empty log has no item 0 to look
    // up.
    if (index.items() == 0) return "none yet";
    const std::size_t n = index.items();
    const item_entry entry = entry_of(index.item(n));
    const int channel = header_channel(entry.text);
    // The script rebuilds this same line when a live summary arrives: a link with the number, then
    // channel, kind and label, with a question mark for no channel. A change to the wording or the
    // query here has to be made there too.
    return "<a href=\"" + html_escape(log_href(name) + "?item=" + number_text(static_cast<std::int64_t>(n)) +
                                      came_from(current, page, &carry)) +
           "\">" + number_text(static_cast<std::int64_t>(n)) + "</a>: channel " +
           (channel >= 0 ? number_text(channel + 1) : std::string("?")) + ", " + export_kind_of(&entry) + ", " +
           html_escape(export_label_of(&entry));
}

}  // namespace

// Each element of logs must have the name, size, items and modified that log_listing_json writes.
// A value of another type makes get throw instead of giving a page.
std::string start_page_html(const std::string& station_name, const std::vector<json>& logs, bool fleet_link) {
    std::string html = page_head("velk-web: " + station_name);
    html += "<body>\n<h1>Station " + html_escape(station_name) + "</h1>\n";
    html += "<table id=\"logs\">\n<thead><tr><th>Log</th><th>Size (bytes)</th><th>Items</th><th>Last change (UTC)</th>"
            "</tr></thead>\n<tbody>\n";
    for (const json& log : logs) {
        const std::string name = log["name"].get<std::string>();
        // The name is treated in two ways: percent-encoded and then escaped for the address, only
        // escaped for the text that is read.
        html += "<tr><td><a href=\"" + html_escape(log_href(name)) + "\">" + html_escape(name) + "</a></td><td>" +
                number_text(log["size"].get<std::int64_t>()) + "</td><td>" +
                number_text(log["items"].get<std::int64_t>()) + "</td><td>" +
                html_escape(log["modified"].get<std::string>()) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
    if (logs.empty()) html += "<p>No logs in this folder yet.</p>\n";
    html += "<p><a href=\"/api/logs\">The logs as JSON</a></p>\n";
    if (fleet_link) html += "<p><a id=\"fleet-link\" href=\"/fleet\">All stations of the fleet</a></p>\n";
    html += "</body>\n</html>\n";
    return html;
}

std::string log_page_html(const std::string& station_name, const station_log& log, const log_page_view& view) {
    const station_index& index = log.index;
    const log_index_counts& counts = index.counts();
    const std::string& name = log.name;
    const std::string base = log_href(name);
    const std::string api = "/api/logs/" + percent_encode(name);
    // The vga screen is left out of the query, so its links have no adapter parameter; each other
    // screen has to be repeated in every link or it would be lost at the next click.
    const std::string adapter = view.adapter == "vga" ? "" : "&adapter=" + view.adapter;
    // Another item goes on from what this page leaves; this item's other
    // pages and adapters are drawn again from where it came from.
    const std::string to_next = came_from(view.item, view.page, &view.carry_after);
    // Say item 12 is shown at page 2 and was reached from item 11. A link to item 13 then says
    // after=12 and after_page=2, while a link to page 1 of item 12 still says after=11, so the
    // chart starts from the same state on all its pages.
    const std::string came = came_from(view.after, view.after_page, view.carry_given ? &view.carry : nullptr);
    const auto item_href = [&](std::size_t n) {
        // Item 0 stands for no such item. The empty address makes key_link write a link without a
        // target.
        if (n == 0) return std::string();
        return base + "?item=" + number_text(static_cast<std::int64_t>(n)) + to_next + adapter;
    };
    const auto page_href = [&](int page) {
        // Callers pass page - 1 and page + 1 unchecked; pages outside 1 to view.pages end here as
        // an empty address.
        if (page < 1 || page > view.pages) return std::string();
        return base + "?item=" + number_text(static_cast<std::int64_t>(view.item)) + came + "&page=" +
               number_text(page) + adapter;
    };

    std::string html = page_head(name + " - velk-web");
    // The script reads these attributes: data-live is where it listens for events, and data-item,
    // data-page and data-carry let it build the same link to the newest item as newest_html does.
    html += "<body data-live=\"" + html_escape(api + "/live") + "\" data-item=\"" +
            number_text(static_cast<std::int64_t>(view.item)) + "\" data-page=\"" + number_text(view.page) +
            "\" data-carry=\"" + carry_text(view.carry_after) + "\">\n";
    html += "<p class=\"path\"><a href=\"/\">Station " + html_escape(station_name) + "</a> / " + html_escape(name) +
            "</p>\n<h1>" + html_escape(name) + "</h1>\n";
    html += "<table id=\"summary\">\n"
            "<tr><th>Total items logged</th><td id=\"total\">" + number_text(static_cast<std::int64_t>(index.items())) +
            "</td></tr>\n<tr><th>Real fish</th><td id=\"real-fish\">" + number_text(counts.real_fish) +
            "</td></tr>\n<tr><th>Dummy fish</th><td id=\"dummy-fish\">" + number_text(counts.dummy_fish) +
            "</td></tr>\n<tr><th>Events</th><td id=\"events\">" + number_text(counts.events) + "</td></tr>\n</table>\n";
    html += "<p>Newest item: <span id=\"newest\">" + newest_html(name, index, view.item, view.page, view.carry_after) +
            "</span></p>\n";

    // An empty log has no item to draw, caption or list. Inside this branch view.item is used to
    // look up the index, so the caller must have set it to an item the log holds.
    if (index.items() > 0) {
        const std::size_t n = view.item;
        // The last argument is the keyboard key that the script matches, in lower case because it
        // lowers the pressed key first. At item 1 the back link gets 0 and at the last item the
        // forward link does, so both lose their targets.
        html += "<nav id=\"keys\">" +
                key_link("prev-real", item_href(view.prev_real), "L(ast) real fish", "l") + " " +
                key_link("prev", item_href(n > 1 ? n - 1 : 0), "B(ack)", "b") + " " +
                key_link("next", item_href(n < index.items() ? n + 1 : 0), "F(wd)", "f") + " " +
                key_link("next-real", item_href(view.next_real), "N(ext) real fish", "n") + " " +
                key_link("prev-page", page_href(view.page - 1), "previous page", "p") + " " +
                key_link("next-page", page_href(view.page + 1), "M(ore)", "m") + "\n";
        // A GET form replaces the query of its action with its own fields, so the state has to
        // travel in hidden inputs. They repeat what to_next and adapter put into the item links.
        html += "<form id=\"goto\" method=\"get\" action=\"" + html_escape(base) +
                "\"><label>S(elect) item <input name=\"item\" type=\"number\" min=\"1\" max=\"" +
                number_text(static_cast<std::int64_t>(index.items())) + "\" data-key=\"s\"></label>"
                "<input type=\"hidden\" name=\"after\" value=\"" + number_text(static_cast<std::int64_t>(n)) + "\">";
        if (view.page != 1)
            html += "<input type=\"hidden\" name=\"after_page\" value=\"" + number_text(view.page) + "\">";
        html += "<input type=\"hidden\" name=\"carry\" value=\"" + carry_text(view.carry_after) + "\">";
        if (view.adapter != "vga")
            html += "<input type=\"hidden\" name=\"adapter\" value=\"" + html_escape(view.adapter) + "\">";
        html += "<button type=\"submit\">Go</button></form>\n";
        html += "<span id=\"adapters\">Screen:";
        // Each screen link keeps the item, the page and where the page came from, so only the
        // drawing changes. The current screen is marked by its class.
        for (const char* a : {"vga", "ega", "cga", "mcga", "herc"}) {
            const std::string href = base + "?item=" + number_text(static_cast<std::int64_t>(n)) + came + "&page=" +
                                     number_text(view.page) +
                                     (std::string(a) == "vga" ? "" : std::string("&adapter=") + a);
            html += " <a href=\"" + html_escape(href) + "\"" + (view.adapter == a ? " class=\"chosen\"" : "") + ">" +
                    a + "</a>";
        }
        html += "</span>\n</nav>\n";

        const item_entry entry = entry_of(index.item(n));
        const int channel = header_channel(entry.text);
        html += "<p id=\"caption\">Item " + number_text(static_cast<std::int64_t>(n)) + " of " +
                number_text(static_cast<std::int64_t>(index.items())) + ", channel " +
                (channel >= 0 ? number_text(channel + 1) : std::string("?")) + ", " + export_kind_of(&entry) + ": " +
                html_escape(export_label_of(&entry)) + " (page " + number_text(view.page) + " of " +
                number_text(view.pages) + ")</p>\n";
        if (view.chart_shown) {
            // The picture gets the same starting state as the page, or its traces could begin
            // elsewhere than the carry says. The state is left out when the page came from no item
            // and no carry was given.
            const std::string src = base + "/items/" + number_text(static_cast<std::int64_t>(n)) + ".png?adapter=" +
                                    view.adapter + "&page=" + number_text(view.page) +
                                    (view.after > 0 || view.carry_given ? came : "");
            html += "<img id=\"chart\" src=\"" + html_escape(src) + "\" alt=\"chart of item " +
                    number_text(static_cast<std::int64_t>(n)) + "\">\n";
        }
        // velk would end the program there: said as it says it.
        if (!view.chart_problem.empty())
            html += "<p id=\"chart-problem\">" + html_escape(view.chart_problem) + "</p>\n";
        // The items table, a hundred rows a page.
        const std::size_t first = view.rows_from;
        // Both ends are shown, hence the minus one: first 201 gives 300, or 250 if the log ends
        // there.
        const std::size_t last = std::min(index.items(), first + log_page_rows - 1);
        html += "<table id=\"items\">\n<thead><tr><th>Item</th><th>Channel</th><th>Kind</th><th>Label</th></tr></thead>\n"
                "<tbody>\n";
        for (std::size_t k = first; k <= last; ++k) {
            html += "<tr" + std::string(k == n ? " class=\"shown\"" : "") + ">" +
                    row_cells(k, index.item(k), item_href(k)) + "</tr>\n";
        }
        html += "</tbody>\n</table>\n<nav id=\"rows\">";
        // Moves only the table: the shown item, its page and its starting state stay as they are.
        const auto rows_href = [&](std::size_t from) {
            return base + "?item=" + number_text(static_cast<std::int64_t>(n)) + came + "&page=" +
                   number_text(view.page) + "&from=" +
                   number_text(static_cast<std::int64_t>(from)) + adapter;
        };
        // The sizes are unsigned, so the step back is compared before it is subtracted: first 201
        // goes to 101, first 51 goes to 1. Row links have an empty key, so no key press follows
        // them.
        html += key_link("rows-prev", first > 1 ? rows_href(first > log_page_rows ? first - log_page_rows : 1) : "",
                         "previous rows", "") + " rows " + number_text(static_cast<std::int64_t>(first)) + " to " +
                number_text(static_cast<std::int64_t>(last)) + " " +
                key_link("rows-next", last < index.items() ? rows_href(last + 1) : "", "next rows", "") + "</nav>\n";
    } else {
        html += "<p>The log holds no items yet.</p>\n";
    }
    html += "<p>Download: <a href=\"" + html_escape(api + "/items.csv") + "\">items.csv</a> (as velk-export items), "
            "<a href=\"" + html_escape(api + "/summary") + "\">summary JSON</a>, "
            "<a href=\"" + html_escape(api + "/items") + "\">items JSON</a></p>\n</body>\n</html>\n";
    return html;
}

// The extern declarations in the header give this array and the script external linkage; a const
// array without them would be private to this file. Several rules hang on what the page writes:
// the aria-disabled links, the shown row and the chosen screen. The pixelated rule keeps a small
// chart sharp when it is stretched.
const char web_style[] =
    "body{font-family:sans-serif;margin:1em 2em;background:#fafafa;color:#111}\n"
    "table{border-collapse:collapse;margin:.5em 0}\n"
    "td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}\n"
    "#summary td{text-align:right;min-width:6em}\n"
    "#chart{image-rendering:pixelated;width:100%;max-width:960px;border:1px solid #444;display:block}\n"
    "nav a{margin-right:.6em}\n"
    "a[aria-disabled]{color:#999}\n"
    "tr.shown{background:#ffe}\n"
    "a.chosen{font-weight:bold}\n"
    "#goto{display:inline;margin:0 1em}\n"
    "#goto input[type=number]{width:7em}\n";

// The live counts from the server's events, and the browser's keys: F, B,
// N, L, M and P follow the links, S goes to the item number.
const char web_script[] =
    "'use strict';\n"
    "(function () {\n"
    "  const body = document.body;\n"
    "  const live = body.dataset.live;\n"
    "  if (live && window.EventSource) {\n"
    "    const events = new EventSource(live);\n"
    "    events.addEventListener('summary', function (e) {\n"
    "      const s = JSON.parse(e.data);\n"
    "      const set = function (id, v) { const el = document.getElementById(id); if (el) el.textContent = v; };\n"
    "      set('total', s.items); set('real-fish', s.real_fish); set('dummy-fish', s.dummy_fish); set('events', s.events);\n"
    "      const newest = document.getElementById('newest');\n"
    "      if (newest && s.newest) {\n"
    "        const r = s.newest;\n"
    "        const a = document.createElement('a');\n"
    "        const page = Number(body.dataset.page || 1);\n"
    "        a.href = location.pathname + '?item=' + r.item + '&after=' + (body.dataset.item || 0) +\n"
    "          (page > 1 ? '&after_page=' + page : '') + (body.dataset.carry ? '&carry=' + body.dataset.carry : '');\n"
    "        a.textContent = String(r.item);\n"
    "        newest.replaceChildren(a, document.createTextNode(': channel ' + (r.channel === null ? '?' : r.channel) +\n"
    "          ', ' + r.kind + ', ' + (r.label === null ? '' : r.label)));\n"
    "      }\n"
    "    });\n"
    "  }\n"
    "  document.addEventListener('keydown', function (e) {\n"
    "    if (e.ctrlKey || e.altKey || e.metaKey) return;\n"
    "    const t = e.target;\n"
    "    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA')) return;\n"
    "    const key = e.key.toLowerCase();\n"
    "    if (key === 's') {\n"
    "      const input = document.querySelector('#goto input[name=item]');\n"
    "      if (input) { e.preventDefault(); input.focus(); }\n"
    "      return;\n"
    "    }\n"
    "    const link = document.querySelector('a[data-key=\"' + key + '\"][href]');\n"
    "    if (link) { e.preventDefault(); location.href = link.href; }\n"
    "  });\n"
    "})();\n";
