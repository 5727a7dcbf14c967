/*
 * Turns the JSON replies of a station into station_logs and item_page values and refuses what does
 * not fit. Both parsers first make sure the body is a JSON object, then empty the result and fill
 * it through small field readers that return false with a reason in problem. The first failure
 * ends the parse and may leave the result partly filled, so it counts only when true is returned.
 * Beyond types, they check rules between fields, such as consecutive item numbers in a page.
 */
#include "collect_json.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace {

using json = nlohmann::json;

// Each reader names the field it wanted in `problem` when it is missing or
// of the wrong type.
bool read_text(const json& object, const char* key, std::string& out, std::string& problem) {
    // find gives end() for a missing key, whereas operator[] on a const object requires the key to
    // exist.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        problem = std::string("\"") + key + "\" is missing or not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool read_count(const json& object, const char* key, std::uint64_t& out, std::string& problem) {
    const auto it = object.find(key);
    // The parser stores a whole number without a sign as unsigned, so 0 and 12 pass while -1 and
    // 3.0 are refused.
    if (it == object.end() || !it->is_number_unsigned()) {
        problem = std::string("\"") + key + "\" is missing or not a count";
        return false;
    }
    out = it->get<std::uint64_t>();
    return true;
}

// A whole number, or null when `nullable`.
bool read_integer(const json& object, const char* key, std::optional<std::int64_t>& out, bool nullable,
                  std::string& problem) {
    const auto it = object.find(key);
    // Only a written null empties the value. A missing key is an error even when null is allowed.
    if (it != object.end() && it->is_null() && nullable) {
        out.reset();
        return true;
    }
    // is_number_integer holds for signed and unsigned values alike. One above 9223372036854775807
    // is stored as unsigned and would change its value in the conversion, so it is refused.
    if (it == object.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
        problem = std::string("\"") + key + "\" is missing or not a whole number";
        return false;
    }
    out = it->get<std::int64_t>();
    return true;
}

bool read_integer(const json& object, const char* key, std::int64_t& out, std::string& problem) {
    std::optional<std::int64_t> value;
    // With nullable false, success means that value is set, so it can be read without a check. On
    // failure out keeps its old value.
    if (!read_integer(object, key, value, false, problem)) return false;
    out = *value;
    return true;
}

bool valid_hash(const std::string& hash) {
    if (hash.size() != 64) return false;
    for (const char c : hash) {
        // Capital letters are refused, which leaves one spelling for each hash, so equal hashes
        // are equal strings.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool read_hash(const json& object, std::string& out, std::string& problem) {
    if (!read_text(object, "head_hash", out, problem)) return false;
    if (!valid_hash(out)) {
        problem = "\"head_hash\" is not 64 hex digits";
        return false;
    }
    return true;
}

// A log's name as a file directly in the station folder.
bool valid_log_name(const std::string& name) {
    // Refusing a leading '.' also rules out "." and "..". A NUL can arrive through a JSON escape
    // and would cut the name short where it is used as a C string.
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool parse_object(const std::string& body, json& out, std::string& problem) {
    // The false turns exceptions off: bad input gives a discarded value, which must be tested for
    // before other use.
    out = json::parse(body, nullptr, false);
    if (out.is_discarded()) {
        problem = "the reply is not JSON";
        return false;
    }
    if (!out.is_object()) {
        problem = "the reply is not a JSON object";
        return false;
    }
    return true;
}

// Fills item field by field, so after a failure it holds a mix of new and default values;
// parse_item_page drops it then.
bool parse_row(const json& row, collected_item& item, std::string& problem) {
    if (!row.is_object()) {
        problem = "a row is not an object";
        return false;
    }
    if (!read_integer(row, "item", item.item, problem) || !read_integer(row, "position", item.position, problem))
        return false;
    std::optional<std::int64_t> channel;
    if (!read_integer(row, "channel", channel, true, problem)) return false;
    // The range is checked on the 64-bit value, before the conversion to int could alter it.
    if (channel && (*channel < 1 || *channel > 4)) {
        problem = "\"channel\" is outside 1..4";
        return false;
    }
    item.channel = channel ? std::optional<int>(static_cast<int>(*channel)) : std::nullopt;
    if (!read_text(row, "kind", item.kind, problem)) return false;
    // An empty label is the CSV's empty field: null.
    const auto label = row.find("label");
    // Null and "" both end as an empty label, but a row without the key is refused.
    if (label != row.end() && label->is_null()) {
        item.label.clear();
    } else if (!read_text(row, "label", item.label, problem)) {
        return false;
    }
    if (item.kind != "real" && item.kind != "dummy" && item.kind != "event" && item.kind != "event+dummy" &&
        item.kind != "unmarked") {
        problem = "\"kind\" is not one of real, dummy, event, event+dummy, unmarked";
        return false;
    }
    // For c = 0 the keys are ch1_samples, ch1_peak and ch1_peak_time. The samples must be a
    // number, while the other two may be null. The temporary key strings live until the whole
    // condition is evaluated, so their c_str pointers stay valid.
    for (int c = 0; c < 4; ++c) {
        const std::string prefix = "ch" + std::to_string(c + 1) + "_";
        collected_channel& ch = item.ch[c];
        if (!read_integer(row, (prefix + "samples").c_str(), ch.samples, problem) ||
            !read_integer(row, (prefix + "peak").c_str(), ch.peak, true, problem) ||
            !read_integer(row, (prefix + "peak_time").c_str(), ch.peak_time, true, problem))
            return false;
        // A peak and its time come together; a row with just one of them is refused.
        if (ch.peak.has_value() != ch.peak_time.has_value()) {
            problem = "\"" + prefix + "peak\" and \"" + prefix + "peak_time\" are not both given or both null";
            return false;
        }
    }
    return read_integer(row, "length", item.length, problem);
}

}  // namespace

bool parse_station_logs(const std::string& body, station_logs& out, std::string& problem) {
    json doc;
    if (!parse_object(body, doc, problem)) return false;
    // Emptied only after the body proved to be an object; a reply that is not one leaves the
    // caller's value as it was.
    out = station_logs{};
    if (!read_text(doc, "station", out.station, problem)) return false;
    const auto logs = doc.find("logs");
    if (logs == doc.end() || !logs->is_array()) {
        problem = "\"logs\" is missing or not a list";
        return false;
    }
    for (const json& entry : *logs) {
        station_log log;
        if (!entry.is_object()) {
            problem = "an entry of \"logs\" is not an object";
            return false;
        }
        if (!read_text(entry, "name", log.name, problem) || !read_count(entry, "size", log.size, problem) ||
            !read_count(entry, "items", log.items, problem) || !read_hash(entry, log.head_hash, problem) ||
            !read_text(entry, "modified", log.modified, problem))
            return false;
        // A single unfit name refuses the whole list, not just its own entry.
        if (!valid_log_name(log.name)) {
            problem = "a log is named \"" + log.name + "\", not a file of the station folder";
            return false;
        }
        out.logs.push_back(std::move(log));
    }
    return true;
}

bool parse_item_page(const std::string& body, item_page& out, std::string& problem) {
    json doc;
    if (!parse_object(body, doc, problem)) return false;
    out = item_page{};
    if (!read_text(doc, "name", out.name, problem) || !read_count(doc, "size", out.size, problem) ||
        !read_hash(doc, out.head_hash, problem) || !read_count(doc, "items", out.items, problem) ||
        !read_count(doc, "from", out.from, problem))
        return false;
    const auto rows = doc.find("rows");
    if (rows == doc.end() || !rows->is_array()) {
        problem = "\"rows\" is missing or not a list";
        return false;
    }
    out.rows.reserve(rows->size());
    for (const json& row : *rows) {
        collected_item item;
        if (!parse_row(row, item, problem)) {
            // The row number is its place in this page, counted from 1, and is put before the
            // field's own reason.
            problem = "row " + std::to_string(out.rows.size() + 1) + ": " + problem;
            return false;
        }
        // In a page from 1001 the third row finds two rows stored and must be item 1003. Gaps,
        // repeats and rows out of order fail here.
        const std::uint64_t expected = out.from + out.rows.size();
        // The sign is tested first, because a negative number would turn into a huge unsigned one
        // in the cast.
        if (item.item < 1 || static_cast<std::uint64_t>(item.item) != expected) {
            problem = "row " + std::to_string(out.rows.size() + 1) + " is item " + std::to_string(item.item) +
                      ", not " + std::to_string(expected);
            return false;
        }
        out.rows.push_back(std::move(item));
    }
    // The last row is item from + rows - 1: 500 rows from 1001 end at 1500, which fits when items
    // is 1500 but not when it is 1499. An empty page is left out, since with from at 0 the
    // subtraction would wrap around.
    if (!out.rows.empty() && out.from + out.rows.size() - 1 > out.items) {
        problem = "rows past the \"items\" the log lists";
        return false;
    }
    return true;
}
