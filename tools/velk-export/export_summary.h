// velk-export summary: the totals that the browser's index shows after its
// scan (items, real fish, dummy fish, events, counted as the index counts
// them: an item with both marks is both a dummy fish and an event), then the
// items of each channel by kind, the kinds counted apart (event+dummy is
// its own column, unmarked are items with neither mark nor a blank at 31).
//
// Thread: the program thread only.
#pragma once

#include <cstdio>

#include "export_log.h"

void export_summary(const export_log& log, std::FILE* out);
