/*
 * Opens a log file, builds its linked list of items and keeps both in one export_log. Opening
 * resets the whole struct, so scanning comes after it and an earlier log must be closed first. The
 * pointers in log.items borrow from the list and die with it.
 */
#include "export_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/dos.h"

bool export_open_file(const char* path, export_log& log, std::string& problem) {
    log = export_log{};
    log.path = path;
    // Cleared so that a failed open that sets no errno is reported as ENOENT, not with a stale
    // reason.
    errno = 0;
    std::FILE* file = dos::fopen(path, "rt");
    if (!file) {
        problem = std::string(path) + ": " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    struct stat st;
    // On POSIX systems fopen can open a folder for reading; only later reads would fail.
    if (::fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        dos::fclose(file);
        problem = std::string(path) + ": is a folder, not a log file";
        return false;
    }
    log.file = file;
    return true;
}

bool export_scan_log(export_log& log, std::string& problem, index_progress_fn progress, void* progress_context) {
    index_build_options options;
    options.progress = progress;
    options.progress_context = progress_context;
    log_index_build build;
    bool whole;
    try {
        whole = build_log_index(log.file, build, options);
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    // Taken over before the checks below, so that export_close_log frees whatever list a failed
    // build left.
    log.head = build.head;
    log.count = build.counts.items;
    if (!whole) {
        problem = log.path + ": out of memory while indexing";
        return false;
    }
    if (std::ferror(log.file)) {
        problem = log.path + ": read error";
        return false;
    }
    return true;
}

bool export_open_log(const char* path, export_log& log, std::string& problem) {
    if (!export_open_file(path, log, problem)) return false;
    if (export_scan_log(log, problem)) return true;
    export_close_log(log);
    return false;
}

void export_list_items(export_log& log) {
    log.items.clear();
    log.items.reserve(static_cast<std::size_t>(log.count));
    for (const item_entry* entry = log.head; entry; entry = item_next(entry)) log.items.push_back(entry);
}

void export_close_log(export_log& log) {
    item_list_free(&log.head);
    if (log.file) dos::fclose(log.file);
    log.file = nullptr;
    log.items.clear();
    log.count = 0;
}

const item_entry* export_left_index = nullptr;

void export_end_log(export_log& log) {
    export_left_index = log.head;
    // Emptied before the close, which would otherwise free the list just handed over.
    log.head = nullptr;
    export_close_log(log);
}
