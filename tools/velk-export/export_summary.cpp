/*
 * Counts the listed items in one pass and prints two views of them: totals by mark, then a table
 * of channel by kind. The pass reads log.items while the printed item totals come from log.count,
 * so export_list_items must have run or the two disagree.
 */
#include "export_summary.h"

#include <cstring>

#include "export_items.h"
#include "logging/counter_record.h"

namespace {

const char* const kinds[] = {"real", "dummy", "event", "event+dummy", "unmarked"};
constexpr int kind_count = 5;

// Matches by text, so the words in kinds must equal those export_kind_of returns; a word not found
// counts as unmarked.
int kind_index(const char* kind) {
    for (int k = 0; k < kind_count; ++k)
        if (std::strcmp(kinds[k], kind) == 0) return k;
    return kind_count - 1;
}

}  // namespace

void export_summary(const export_log& log, std::FILE* out) {
    long real = 0, dummy = 0, events = 0;
    // Rows: channels 1..4, then headers whose channel digit is not 1..4.
    long table[counter_channels + 1][kind_count] = {};
    for (const item_entry* entry : log.items) {
        const header_marks marks = header_marks_of(entry->text, std::strlen(entry->text));
        // An item with both marks adds 1 to dummy and 1 to events but fills one table cell, so
        // these totals can add up to more than the item count.
        real += marks.real_fish;
        dummy += marks.dummy;
        events += marks.event;
        const int c = header_channel(entry->text);
        // A negative channel goes to the extra last row.
        ++table[c >= 0 ? c : counter_channels][kind_index(export_kind_of(entry))];
    }
    std::fprintf(out, "File: %s\n", log.path.c_str());
    std::fprintf(out, "Total items logged: %d\n", log.count);
    std::fprintf(out, "Real fish:  %4ld\nDummy fish: %4ld\nEvents:     %4ld\n\n", real, dummy, events);
    std::fprintf(out, "%-10s %9s", "", "items");
    for (const char* kind : kinds) std::fprintf(out, " %11s", kind);
    std::fputc('\n', out);
    long column[kind_count] = {};
    for (int c = 0; c <= counter_channels; ++c) {
        long row = 0;
        // Columns are summed before the break below, which therefore skips only zeros.
        for (int k = 0; k < kind_count; ++k) row += table[c][k], column[k] += table[c][k];
        if (c == counter_channels && row == 0) break;   // every header named a channel
        char name[16];
        if (c < counter_channels)
            std::snprintf(name, sizeof name, "channel %d", c + 1);
        else
            std::snprintf(name, sizeof name, "no channel");
        std::fprintf(out, "%-10s %9ld", name, row);
        for (int k = 0; k < kind_count; ++k) std::fprintf(out, " %11ld", table[c][k]);
        std::fputc('\n', out);
    }
    std::fprintf(out, "%-10s %9d", "all", log.count);
    for (int k = 0; k < kind_count; ++k) std::fprintf(out, " %11ld", column[k]);
    std::fputc('\n', out);
}
