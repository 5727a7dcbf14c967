// The station folder as velk-web serves it: the regular files directly in
// it, opened by name relative to the folder's descriptor, read-only, never
// through a link, and each log's index kept up to date (station_index).
//
// Never served or opened: names beginning with '.', the check file
// (velk.chk, which only velk touches), the settings (VELK.CFG), the token
// file (by its device and inode, wherever it lies), and anything but a
// regular file. Nothing is ever written to the folder, and no lock is taken
// on a log, so velk's recording never waits for velk-web.
//
// Thread: any. The list of logs is guarded by the station's lock; each log
// by its own (shared for readers, exclusive while its index is refreshed).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "station_index.h"

struct station_log {
    std::string name;
    std::shared_mutex lock;   // over fd and index
    int fd = -1;              // open read-only on the file now under the name
    dev_t dev = 0;            // that file's
    ino_t ino = 0;
    station_index index;
    std::atomic<std::uint64_t> generation{0};   // counts the changes seen
    std::atomic<int> watchers{0};               // live pages following it
    // The live pages' summary event, made once per generation for all.
    std::mutex summary_lock;
    std::uint64_t summary_generation = ~std::uint64_t{0};
    std::string summary_event;
    // Reads the newest item for it: its block is had and cleared once, not
    // at every event.
    log_lines summary_reader;
    ~station_log();
};

class station {
public:
    station() = default;
    ~station();
    station(const station&) = delete;
    station& operator=(const station&) = delete;

    // Opens the folder. False with the reason in `problem`.
    bool open(const std::string& folder, std::string& problem);
    // A file never to be served (the token file).
    void exclude(dev_t dev, ino_t ino);

    const std::string& name() const { return name_; }   // the folder's base name
    int folder_fd() const { return dir_fd_; }

    // The names of the logs in the folder, sorted.
    std::vector<std::string> list();

    // The log of that name with its index brought up to date; null when no
    // regular file of the folder has that name (or it may not be served).
    std::shared_ptr<station_log> log(const std::string& name);

    // Opens the file of that name the safe way: read-only, no link, a
    // regular file, not excluded. -1 otherwise.
    int open_file(const std::string& name);

    // Brings the followed logs up to date (the watcher's work); returns
    // true when one changed.
    bool refresh_watched();

    // Waits until a log's generation passes `seen`, `timeout_ms` pass or
    // `quit` (when given) is set; the current generation. Woken early by
    // wake_all.
    std::uint64_t wait_for_change(station_log& log, std::uint64_t seen, int timeout_ms,
                                  const std::atomic<bool>* quit = nullptr);
    void wake_all();

    // Runs the watcher thread: an inotify watch on the folder and a poll of
    // the followed logs' sizes every poll_ms; after a change it rests
    // rest_ms, so that a log written line by line is indexed a few times a
    // second, not once per line; stopped by stop().
    void start_watching(int poll_ms, int rest_ms = 100);
    void stop();
    bool stopping() const { return stopping_; }

private:
    bool refresh(station_log& log);
    bool excluded(const struct stat& st) const;

    int dir_fd_ = -1;
    std::string name_;
    std::vector<std::pair<dev_t, ino_t>> excluded_;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<station_log>> logs_;
    std::mutex change_lock_;
    std::condition_variable changed_;
    std::atomic<bool> stopping_{false};
    std::thread* watcher_ = nullptr;
    int inotify_fd_ = -1;
};

// True for names that are never logs whatever the file is (see above).
bool station_name_reserved(const std::string& name);
