// The rows of `velk-export items` as lists of fields, and the same shape
// made from rows of the fleet database, so that the two compare field by
// field.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet_store.h"

using csv_row = std::vector<std::string>;

// The order matters: fields are matched to these names by index. There are 18: five for the item,
// three for each of four channels, and the length.
inline const std::vector<std::string> items_csv_columns = {
    "item",        "position",     "channel",     "kind",          "label",       "ch1_samples",
    "ch1_peak",    "ch1_peak_time", "ch2_samples", "ch2_peak",      "ch2_peak_time", "ch3_samples",
    "ch3_peak",    "ch3_peak_time", "ch4_samples", "ch4_peak",      "ch4_peak_time", "length"};

// RFC 4180 fields, rows ending in CR LF; the header row is left out.
inline std::vector<csv_row> parse_items_csv(const std::string& text) {
    // Goes through the text once, with `quoted` telling whether commas and line ends are data.
    std::vector<csv_row> rows;
    csv_row row;
    std::string field;
    bool quoted = false, header = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one: "a ""b""" gives a "b".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The last field has no comma after it, so it is added here, even when empty: "7,"
            // gives "7" and "".
            row.push_back(field);
            field.clear();
            ++i;
            if (!header) rows.push_back(row);
            header = false;
            row.clear();
        } else {
            field += c;
        }
    }
    // A last row without its CR LF is not returned.
    return rows;
}

// `velk-export items PATH`, read through a pipe (safe from several threads).
inline std::vector<csv_row> export_items_rows(const std::string& path) {
    const std::string command = std::string(VELK_BUILD_DIR) + "/velk-export items '" + path + "' --threads 1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot start velk-export");
    std::string text;
    char buffer[65536];
    // Read to the end before pclose, which waits for a child that could otherwise be stuck on a
    // full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    // A failed export throws instead of passing off its partial output as the whole log.
    if (::pclose(pipe) != 0) throw std::runtime_error("velk-export items failed on " + path);
    return parse_items_csv(text);
}

// Channel 0 becomes an empty field. A channel without a peak keeps its sample count and leaves
// peak and peak time empty.
inline csv_row row_fields(const fleet_item_row& row) {
    auto number = [](std::int64_t n) { return std::to_string(n); };
    csv_row out = {number(row.item), number(row.position), row.channel == 0 ? "" : number(row.channel), row.kind,
                   row.label};
    for (const fleet_channel_columns& ch : row.ch) {
        out.push_back(number(ch.samples));
        out.push_back(ch.has_peak ? number(ch.peak) : "");
        out.push_back(ch.has_peak ? number(ch.peak_time) : "");
    }
    out.push_back(number(row.length));
    return out;
}
