// velk-export items: one CSV row per item of the index, for spreadsheets
// and R. Fields are quoted as RFC 4180 does (a field holding a comma, a
// double quote, CR or LF is put in double quotes, a double quote in it
// doubled); rows end in CR LF; the first row names the columns:
//
//   item, position, channel, kind, label,
//   ch1_samples, ch1_peak, ch1_peak_time, ... ch4_samples, ch4_peak, ch4_peak_time,
//   length
//
// item counts from 1 in file order; position is the byte offset the chart
// is drawn from; channel is the header's channel 1..4 (empty for a digit
// outside "1".."4"); kind is real, dummy, event, event+dummy (both marks) or
// unmarked (neither an "E" at 26 nor a blank or "*" at 31); label is the
// header text from position 2 less one trailing blank, as the chart shows
// it, with PC characters above 127 written as UTF-8. Peak and peak time are
// empty for a channel without samples (NA in R). See item_stats.h for what
// the numbers count.
//
// Thread: the program thread; the items are read on worker threads and
// written on a thread of their own.
#pragma once

#include <cstdio>
#include <string>

#include "export_log.h"
#include "plot/log_index.h"

// The header row, with its CR LF.
extern const char export_items_header[];

// The kind word of an index entry.
const char* export_kind_of(const item_entry* entry);

// The label column's text, unquoted (UTF-8): what the CSV field holds once
// read back.
std::string export_label_of(const item_entry* entry);

// Builds the index of `log` (opened by export_open_file, not yet scanned)
// and writes the header row and every item to `out`, the rows in item order,
// while the scan goes on. The items are read in pieces by `threads` worker
// threads (0: one fewer than the machine's cores, at least one), each
// through positioned reads of its own on the log's descriptor, as this
// thread scans and lists the index's entries for them; a writer thread
// writes the pieces done. False with the reason in `problem` when the log
// cannot be read or `out` not written; the log stays open either way.
bool export_items(export_log& log, std::FILE* out, unsigned threads, std::string& problem);
