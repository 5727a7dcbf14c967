// Opening a log for velk-export: the browser's own index engine
// (build_log_index), so that every command sees exactly the items, positions
// and header texts that the browser and batch printing see.
//
// Thread: the program thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plot/log_index.h"

struct export_log {
    std::string path;                        // as given on the command line
    std::FILE* file = nullptr;               // open for reading, as the browser opens it
    item_entry* head = nullptr;              // the index; owned here
    int count = 0;                           // entries in the list
    std::vector<const item_entry*> items;    // the entries in file order, items[0] is item 1 (export_list_items)
};

// Opens and indexes `path`. False with the reason in `problem` when the file
// is missing, is a folder or cannot be read. A file without header lines
// opens with count 0: each command says what that means for it.
bool export_open_log(const char* path, export_log& log, std::string& problem);

// The two halves of export_open_log: opening the file (the same reasons),
// and building its index (false on a read error or when out of memory; the
// log stays open, for export_close_log), told to `progress` as it goes.
bool export_open_file(const char* path, export_log& log, std::string& problem);
bool export_scan_log(export_log& log, std::string& problem, index_progress_fn progress = nullptr,
                     void* progress_context = nullptr);

// Fills log.items from the list (a walk along 64-byte entries: a few
// milliseconds a million, which the items command spends beside its work
// instead).
void export_list_items(export_log& log);

// Frees the index and closes the file.
void export_close_log(export_log& log);

// For the end of the program: closes the file and leaves the index to the
// end of the process, which returns its memory at once; freeing millions of
// entries one at a time takes longer than writing a summary of them. The
// list stays reachable from export_left_index, so a leak checker does not
// count it as lost.
void export_end_log(export_log& log);
extern const item_entry* export_left_index;
