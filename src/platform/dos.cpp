#include "platform/dos.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/console_state.h"
#include "platform/keyboard_break.h"

namespace fs = std::filesystem;

namespace dos {

// Counts milliseconds: sleep(2) adds 2000, in steps of up to 50. Each step is added after it has
// been waited, so a pause cut short by a break counts only its finished steps.
unsigned long long slept_ms_total = 0;

namespace {

clock_hooks clock;

// Compares byte by byte. The casts to unsigned char matter because tolower is undefined for
// negative values, which bytes of 128 and above can be as plain char.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The entry of `dir` whose name equals `name` regardless of case; an exact
// match wins over a case-blind one.
std::string find_entry(const std::string& dir, const std::string& name) {
    std::error_code error;
    fs::path candidate = dir.empty() ? fs::path(name) : fs::path(dir) / name;
    // symlink_status does not follow a link, so a link whose target is missing still counts as an
    // exact match.
    if (fs::exists(fs::symlink_status(candidate, error))) return name;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), error), end;
    // A directory that cannot be read sets `error` and ends the loop, which gives the same empty
    // result as no match. Among several case-blind matches the first in directory order wins.
    for (; !error && it != end; it.increment(error)) {
        std::string entry = it->path().filename().string();
        if (same_name(entry, name)) return entry;
    }
    return {};
}

// Walks pattern and name together and recurses at a star, trying the rest of the pattern at each
// later position of the name. "a*.c" against "a.b.c" fails at ".b.c" and "b.c", then matches at
// ".c".
bool wildcard_match_from(const char* p, const char* n) {
    for (; *p; ++p) {
        if (*p == '*') {
            while (*p == '*') ++p;
            // "*.*" and "name.*" also match names without a dot, as DOS does.
            if (*p == '.' && p[1] == '*' && p[2] == '\0') return true;
            if (!*p) return true;
            for (const char* rest = n; *rest; ++rest)
                if (wildcard_match_from(p, rest)) return true;
            // The star may also swallow the whole name, so the rest of the pattern is tried once
            // more against the empty end.
            return wildcard_match_from(p, n + std::char_traits<char>::length(n));
        }
        if (*p == '.' && p[1] == '*' && p[2] == '\0' && *n == '\0') return true;
        // Pattern characters are left but the name has ended. This covers '?' too, which needs a
        // character to stand for: "a?" does not match "a".
        if (!*n) return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*n)))
            return false;
        ++n;
    }
    return *n == '\0';
}

// The matches of one search, collected before the first is delivered, so files created or deleted
// between findnext calls do not change the list. `next` is the index of the entry to deliver next.
struct search_results {
    std::vector<fs::directory_entry> entries;
    std::size_t next = 0;
};

// Fills the block from the next entry and moves on. With no search or no entries left it returns
// -1 and leaves the block's fields as they were.
int deliver(ffblk* block) {
    auto* results = static_cast<search_results*>(block->iter);
    if (!results || results->next >= results->entries.size()) return -1;
    const fs::directory_entry& entry = results->entries[results->next++];
    std::string name = entry.path().filename().string();
    std::snprintf(block->ff_name, sizeof block->ff_name, "%s", name.c_str());
    std::error_code error;
    bool directory = entry.is_directory(error);
    block->ff_attrib = directory ? FA_DIREC : 0;
    // When the size cannot be read, file_size returns the largest unsigned value, which becomes -1
    // here.
    block->ff_fsize = directory ? 0 : static_cast<long>(entry.file_size(error));
    return 0;
}

// A name in DOS's 8.3 form without a lower-case letter: the FAT driver of
// Linux (shortname=lower) shows such a short name in lower case, and any
// other name as it was written.
bool is_capital_short_name(const std::string& name) {
    std::size_t dot = name.find('.');
    std::size_t base = dot == std::string::npos ? name.size() : dot;
    std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
    // "VELK.CFG" has base 4 and extension 3 and passes. A trailing dot fails, and a second dot is
    // refused in the loop below, since only the first is skipped there.
    if (base < 1 || base > 8 || extension > 3 || (dot != std::string::npos && extension == 0)) return false;
    bool capital = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i == dot) continue;
        if (c >= 'A' && c <= 'Z') {
            capital = true;
        } else if (!(c >= '0' && c <= '9') && !std::strchr("_-$~!#%&{}()@'`^", c)) {
            return false;
        }
    }
    return capital;
}

// The host path of a file about to be created: an existing file (found
// case-blind) as it is; a new one named in capitals in 8.3 form in lower
// case, as a Linux user sees such names on a DOS disk.
std::string creation_path(const char* name) {
    std::string path = host_path(name);
    struct stat entry{};
    // lstat sees the link itself, so an existing link keeps its name even when its target is
    // missing.
    if (path.empty() || ::lstat(path.c_str(), &entry) == 0) return path;
    std::size_t slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // Only the last component is judged and lowered. With an existing directory logs,
    // "LOGS\VELK.LOG" becomes logs/velk.log.
    if (!is_capital_short_name(path.substr(start))) return path;
    for (std::size_t i = start; i < path.size(); ++i)
        path[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    return path;
}

}  // namespace

// Resolves the name one component at a time, each looked up in the path built so far. A null or
// empty name gives an empty path, just as a drive letter does.
std::string host_path(const char* name) {
    std::string text(name ? name : "");
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') return {};
    for (char& c : text)
        if (c == '\\') c = '/';
    std::string resolved;
    std::size_t start = 0;
    if (!text.empty() && text[0] == '/') {
        resolved = "/";
        start = 1;
    }
    // Turns false at the first component that is not found: nothing below it can exist, so the
    // remaining parts are kept as typed without searching.
    bool matching = true;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) {
            std::string found;
            if (matching && part != "." && part != "..") found = find_entry(resolved, part);
            if (found.empty()) {
                found = part;
                if (part != "." && part != "..") matching = false;
            }
            if (!resolved.empty() && resolved.back() != '/') resolved += '/';
            resolved += found;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
        // Keeps a trailing separator, which the loop would otherwise drop because the part after
        // it is empty.
        if (start == text.size() && !resolved.empty() && resolved.back() != '/') resolved += '/';
    }
    return resolved;
}

// The mode is ignored: only existence is tested. A link to a missing target counts as absent.
int access(const char* name, int) {
    std::string path = host_path(name);
    std::error_code error;
    return !path.empty() && fs::exists(path, error) ? 0 : -1;
}

int unlink(const char* name) {
    std::string path = host_path(name);
    std::error_code error;
    // Directories are refused first because fs::remove would delete an empty one.
    if (path.empty() || fs::is_directory(path, error)) return -1;
    return fs::remove(path, error) ? 0 : -1;
}

std::FILE* fopen(const char* name, const char* mode) {
    const bool creates = mode && (mode[0] == 'w' || mode[0] == 'a');
    std::string path = creates ? creation_path(name) : host_path(name);
    if (path.empty()) return nullptr;
    std::string host_mode;
    for (const char* m = mode; *m; ++m)
        if (*m != 't') host_mode += *m;
    const bool update = host_mode.find('+') != std::string::npos;
    // The flags must agree with the mode later given to fdopen. Truncation happens here through
    // O_TRUNC, since fdopen does not cut a file short.
    int flags = update ? O_RDWR : O_WRONLY;
    switch (host_mode[0]) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= O_CREAT | O_TRUNC; break;
    case 'a': flags |= O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    // The kind of file is checked on what was opened, not on the name
    // beforehand, so that nothing can be put in its place between the two;
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int why = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // Set after close, which may change errno, so that last_error_text reports the real
        // reason.
        errno = why;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, host_mode.c_str());
    // A failed fdopen does not take over the descriptor, so it is still ours to close.
    if (!file) ::close(fd);
    return file;
}

char* fgets(char* buffer, int size, std::FILE* file) {
    check_break();
    return std::fgets(buffer, size, file);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
    check_break();
    // A stream is the program thread's own (the disk writes of
    // commit_file_soon work on a duplicate of its descriptor), so the
    // stream's lock, taken twice for every record a counter sends, is not
    // needed.
    return ::fwrite_unlocked(data, size, count, file);
}

int fclose(std::FILE* file) { return file ? std::fclose(file) : EOF; }

int commit_file(std::FILE* file) {
    // The order matters: fflush hands the stream's buffer to the system, and only then can fsync
    // put those bytes on the disk.
    if (std::fflush(file) != 0) return -1;
    return ::fsync(::fileno(file)) == 0 ? 0 : -1;
}

namespace {

// The files waiting for commit_file_soon's disk write, each as a duplicate
// of its descriptor, and the thread that writes them.
struct file_id {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_id&) const = default;
};

struct waiting_commit {
    int fd;   // a duplicate, closed after the sync
    file_id id;
};

struct background_commits {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<waiting_commit> waiting;
    bool busy = false;
    bool started = false;
};
// Never destroyed: the thread may still wait on it while the program ends.
background_commits& commits = *new background_commits;

// Syncs follow each other at most this often, so that a stream of end lines
// costs the disk one write in 200 ms, not one each (at the counter's pace
// end lines are seconds apart, and each is written at once).
constexpr auto least_sync_spacing = std::chrono::milliseconds(200);

void commit_waiting_files() {
    std::unique_lock<std::mutex> guard(commits.lock);
    auto last_sync = std::chrono::steady_clock::now() - least_sync_spacing;
    for (;;) {
        commits.changed.wait(guard, [] { return !commits.waiting.empty(); });
        commits.busy = true;
        guard.unlock();
        std::this_thread::sleep_until(last_sync + least_sync_spacing);
        guard.lock();
        std::vector<waiting_commit> files;
        files.swap(commits.waiting);
        guard.unlock();
        last_sync = std::chrono::steady_clock::now();
        for (const waiting_commit& file : files) {
            ::fsync(file.fd);
            ::close(file.fd);
        }
        guard.lock();
        commits.busy = false;
        commits.changed.notify_all();
    }
}

}  // namespace

int commit_file_soon(std::FILE* file) {
    if (std::fflush(file) != 0) return -1;
    struct stat status{};
    if (::fstat(::fileno(file), &status) != 0) return ::fsync(::fileno(file)) == 0 ? 0 : -1;
    const file_id id{status.st_dev, status.st_ino};
    std::lock_guard<std::mutex> guard(commits.lock);
    // A sync of the same file still to come covers these bytes too.
    for (const waiting_commit& waiting : commits.waiting)
        if (waiting.id == id) return 0;
    int fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return ::fsync(::fileno(file)) == 0 ? 0 : -1;
    if (!commits.started) {
        commits.started = true;
        std::thread(commit_waiting_files).detach();
    }
    commits.waiting.push_back({fd, id});
    commits.changed.notify_all();
    return 0;
}

void wait_for_commits() {
    std::unique_lock<std::mutex> guard(commits.lock);
    commits.changed.wait(guard, [] { return commits.waiting.empty() && !commits.busy; });
}

int truncate_file(std::FILE* file, long size) {
    std::fflush(file);
    std::clearerr(file);
    if (::ftruncate(::fileno(file), size) != 0) return -1;
    // Moves the position back to the new end; otherwise the next write could land beyond it and
    // leave a gap of zeros.
    return std::fseek(file, size, SEEK_SET);
}

bool file_removed(std::FILE* file) {
    struct stat status{};
    return ::fstat(::fileno(file), &status) == 0 && status.st_nlink == 0;
}

marker_result make_marker_file(const char* name, std::string& problem) {
    std::string path = creation_path(name);
    if (path.empty()) {
        problem = "is not a name of this system";
        return marker_result::cannot_create;
    }
    // O_NOFOLLOW refuses a link even when it points nowhere (O_CREAT would
    // make its target); O_NONBLOCK keeps a FIFO from holding the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    // Saved at once, because fstat, close and lstat below may overwrite errno.
    const int open_error = errno;
    struct stat info{};
    const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (fd >= 0) ::close(fd);
    if (regular) return marker_result::made;
    struct stat entry{};
    // The open fails for a link or a directory, so the kind is read from the name afterwards, only
    // to choose the message and result.
    if (::lstat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) {
        problem = S_ISLNK(entry.st_mode)   ? "is a symbolic link"
                  : S_ISDIR(entry.st_mode) ? "is a directory"
                                           : "is not a regular file";
        return marker_result::not_a_plain_file;
    }
    problem = std::strerror(fd >= 0 ? EINVAL : open_error);
    return marker_result::cannot_create;
}

void sync_directory_of(const char* name) {
    std::string path = host_path(name);
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

const char* last_error_text() { return std::strerror(errno); }

ffblk::~ffblk() { delete static_cast<search_results*>(iter); }

bool wildcard_match(const char* pattern, const char* name) { return wildcard_match_from(pattern, name); }

int findfirst(const char* path, ffblk* block, int attrib) {
    // Frees an earlier search so a block can be reused. Clearing iter at once means the early
    // returns below leave no search, and findnext then gives -1.
    delete static_cast<search_results*>(block->iter);
    block->iter = nullptr;
    std::string text(path ? path : "");
    for (char& c : text)
        if (c == '\\') c = '/';
    std::size_t slash = text.rfind('/');
    std::string dir_part = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? text : text.substr(slash + 1);
    if (pattern.empty()) return -1;
    std::string dir = dir_part.empty() ? "." : host_path(dir_part.c_str());
    if (dir.empty()) return -1;
    auto* results = new search_results;
    std::error_code error;
    fs::directory_iterator it(dir, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;   // hidden entries
        if (!wildcard_match(pattern.c_str(), name.c_str())) continue;
        std::error_code kind_error;
        bool directory = it->is_directory(kind_error);
        bool regular = it->is_regular_file(kind_error);
        // Directories pass only when asked for. Anything else must be a regular file, so devices,
        // FIFOs and links to nothing are left out.
        if (directory ? !(attrib & FA_DIREC) : !regular) continue;
        results->entries.push_back(*it);
    }
    // A directory search finds a folder's own entries "." and ".." (all but
    // the root have them on DOS), so "." or ".." names a folder to list.
    std::error_code root_error;
    if ((attrib & FA_DIREC) && fs::weakly_canonical(dir, root_error) != fs::path("/")) {
        std::vector<fs::directory_entry> own_entries;
        for (const char* own : {".", ".."})
            if (wildcard_match(pattern.c_str(), own)) own_entries.emplace_back(fs::path(dir) / own, root_error);
        results->entries.insert(results->entries.begin(), own_entries.begin(), own_entries.end());
    }
    block->iter = results;
    block->dir = dir;
    block->pattern = pattern;
    block->attrib = attrib;
    return deliver(block);
}

int findnext(ffblk* block) { return deliver(block); }

void set_clock(const clock_hooks& hooks) { clock = hooks; }

void sleep(unsigned seconds) {
    // Sleeping in 50 ms steps bounds how long a break goes unnoticed: one second is 20 steps with
    // a check before each.
    const int step = 50;
    if (auto flush = console_get_host().flush_output) flush();   // the message before a pause must show
    long remaining = static_cast<long>(seconds) * 1000;
    while (remaining > 0) {
        check_break();
        int ms = remaining < step ? static_cast<int>(remaining) : step;
        if (clock.pause_ms) {
            clock.pause_ms(ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        slept_ms_total += static_cast<unsigned long long>(ms);
        remaining -= ms;
    }
    // Catches a break that came during the last step.
    check_break();
}

namespace {
int machine_coprocessor = 3;   // a setting of the machine, kept across tests' resets
}  // namespace

int coprocessor_type() { return machine_coprocessor; }

void set_coprocessor_type(int type) { machine_coprocessor = type >= 0 && type <= 3 ? type : 3; }

}  // namespace dos
