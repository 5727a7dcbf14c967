/*
 * Gives read-only access to the logs of one folder, each with an index and a generation number
 * that rises when a refresh finds a change. A lookup by name finds or makes the log's entry in a
 * shared map, then refreshes it, reopening the file if another has taken the name. A watcher
 * thread refreshes the logs that have watchers, and the raised generation wakes the threads in
 * wait_for_change. Call open first, then exclude, then start_watching. lock_ guards the map,
 * change_lock_ the wake-ups, and each log's own lock its descriptor and index.
 */
#include "station.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "web_request.h"

// Logs are shared pointers, so the descriptor stays open until the last holder lets go, even after
// the map has dropped the log.
station_log::~station_log() {
    if (fd >= 0) ::close(fd);
}

bool station_name_reserved(const std::string& name) {
    return !log_name_allowed(name) || ::strcasecmp(name.c_str(), "velk.chk") == 0 ||
           ::strcasecmp(name.c_str(), "VELK.CFG") == 0;
}

station::~station() {
    stop();
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

// The folder is kept as a descriptor and files are reached relative to it, so a later change of
// the working directory does not matter.
bool station::open(const std::string& folder, std::string& problem) {
    dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        problem = folder + ": " + std::strerror(errno);
        return false;
    }
    // The folder's own name, as the pages and /api/logs show it.
    char resolved[PATH_MAX];
    const std::filesystem::path full = ::realpath(folder.c_str(), resolved) ? resolved : folder;
    name_ = full.filename().string();
    // The root folder "/" has no last component, so its full path serves as the name.
    if (name_.empty()) name_ = full.string();
    return true;
}

void station::exclude(dev_t dev, ino_t ino) { excluded_.emplace_back(dev, ino); }

bool station::excluded(const struct stat& st) const {
    return std::find(excluded_.begin(), excluded_.end(), std::make_pair(st.st_dev, st.st_ino)) != excluded_.end();
}

int station::open_file(const std::string& name) {
    if (station_name_reserved(name)) return -1;
    // O_NONBLOCK: a FIFO put under a log's name does not hang the open.
    const int fd = ::openat(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    // The checks look at the descriptor, not the name, so a file swapped in after the open cannot
    // slip past them. The caller owns the descriptor returned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || excluded(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> station::list() {
    std::vector<std::string> names;
    // fdopendir takes over its descriptor and closedir closes it, so each listing opens its own. A
    // dup of dir_fd_ would share one read position between listings.
    const int fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (station_name_reserved(name)) continue;
        struct stat st;
        if (::fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || excluded(st)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // The binary search below needs this order too.
    std::sort(names.begin(), names.end());
    // Logs gone from the folder are forgotten.
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto it = logs_.begin(); it != logs_.end();)
        it = std::binary_search(names.begin(), names.end(), it->first) ? std::next(it) : logs_.erase(it);
    return names;
}

bool station::refresh(station_log& log) {
    const std::unique_lock<std::shared_mutex> hold(log.lock);
    struct stat now;
    if (::fstatat(dir_fd_, log.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode) || excluded(now))
        return false;
    station_index::change what;
    bool ok;
    if (log.fd >= 0 && log.dev == now.st_dev && log.ino == now.st_ino) {
        // The file open is the one under the name: its status is the one just taken.
        ok = log.index.refresh(log.fd, now, &what);
    } else {
        // Another file under the name (or the first look): open it afresh.
        const int fd = open_file(log.name);
        if (fd < 0) return false;
        struct stat open_st;
        // The name may have changed hands since the first look, so the identity recorded is that
        // of the file actually opened.
        if (::fstat(fd, &open_st) != 0) {
            ::close(fd);
            return false;
        }
        if (log.fd >= 0) ::close(log.fd);
        log.fd = fd;
        log.dev = open_st.st_dev;
        log.ino = open_st.st_ino;
        ok = log.index.refresh(log.fd, open_st, &what);
    }
    if (what != station_index::change::none) {
        {
            // The generation is raised under the lock so that a waiter between its test and its
            // sleep cannot miss the wake-up.
            const std::lock_guard<std::mutex> wake(change_lock_);
            ++log.generation;
        }
        changed_.notify_all();
    }
    return ok;
}

std::shared_ptr<station_log> station::log(const std::string& name) {
    if (station_name_reserved(name)) return nullptr;
    std::shared_ptr<station_log> log;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        auto& slot = logs_[name];
        if (!slot) {
            slot = std::make_shared<station_log>();
            slot->name = name;
        }
        log = slot;
    }
    // Refreshed without lock_, so that indexing one log does not hold up lookups of others.
    if (!refresh(*log)) {
        const std::lock_guard<std::mutex> hold(lock_);
        auto it = logs_.find(name);
        // Another thread may have replaced the entry meanwhile; only this log's own entry is
        // removed.
        if (it != logs_.end() && it->second == log) logs_.erase(it);
        return nullptr;
    }
    return log;
}

bool station::refresh_watched() {
    std::vector<std::shared_ptr<station_log>> watched;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        for (auto& [name, log] : logs_)
            if (log->watchers.load() > 0) watched.push_back(log);
    }
    bool any = false;
    for (auto& log : watched) {
        const std::uint64_t before = log->generation.load();
        // Called on its own line, since inside the || below it would be skipped after the first
        // change.
        refresh(*log);
        any = any || log->generation.load() != before;
    }
    return any;
}

// Returns at once if the generation already differs from `seen`. With 7 seen, 8 means a change,
// and 7 a timeout, a stop or a quit.
std::uint64_t station::wait_for_change(station_log& log, std::uint64_t seen, int timeout_ms,
                                       const std::atomic<bool>* quit) {
    std::unique_lock<std::mutex> hold(change_lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
        return log.generation.load() != seen || stopping_.load() || (quit && quit->load());
    });
    return log.generation.load();
}

void station::wake_all() {
    { const std::lock_guard<std::mutex> hold(change_lock_); }
    // The flags are set without the lock. Taking it once beforehand means a waiter has either yet
    // to test them or is already asleep and gets this call.
    changed_.notify_all();
}

void station::start_watching(int poll_ms, int rest_ms) {
    // Every change of a file in the folder wakes the watcher at once; the
    // poll catches what a file system without inotify does not tell.
    inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_fd_ >= 0) {
        char path[64];
        // inotify wants a path; this one leads to the open folder itself.
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", dir_fd_);
        if (::inotify_add_watch(inotify_fd_, path, IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB) < 0) {
            ::close(inotify_fd_);
            inotify_fd_ = -1;
        }
    }
    watcher_ = new std::thread([this, poll_ms, rest_ms] {
        while (!stopping_.load()) {
            if (inotify_fd_ >= 0) {
                pollfd p{inotify_fd_, POLLIN, 0};
                if (::poll(&p, 1, poll_ms) > 0) {
                    // Read until a read leaves room for another event of the
                    // longest kind: the queue was empty behind it.
                    char events[4096];
                    // With a 16-byte event head and NAME_MAX 255 this is 4096 - 16 - 255 - 1 =
                    // 3824. A longer read may have left events behind; a shorter one, or -1 on an
                    // empty queue, ends the loop.
                    constexpr ssize_t full = sizeof events - sizeof(inotify_event) - NAME_MAX - 1;
                    while (::read(inotify_fd_, events, sizeof events) > full) {
                    }
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
            }
            if (stopping_.load()) break;
            // After a change the watcher rests, so a burst of writes costs one refresh per rest; a
            // stop cuts the rest short.
            if (refresh_watched()) {
                std::unique_lock<std::mutex> hold(change_lock_);
                changed_.wait_for(hold, std::chrono::milliseconds(rest_ms), [this] { return stopping_.load(); });
            }
        }
    });
}

// May be called again, as the destructor does after main. The inotify descriptor is closed only
// after the join, because the thread polls it.
void station::stop() {
    stopping_ = true;
    wake_all();
    if (watcher_) {
        watcher_->join();
        delete watcher_;
        watcher_ = nullptr;
    }
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    inotify_fd_ = -1;
}
