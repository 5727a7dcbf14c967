#include "station_index.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging/counter_record.h"

namespace {

// Whole lines a resumed scan starts before the point it resumes at: more
// than the index's position rule ever looks back (a header within eight
// lines of an end line is drawn from the line after it), with one to spare.
constexpr int restart_lines = 9;

// A stream over the bytes [pos, end) of a descriptor, read with pread: the
// engine scans exactly the range it is given, however far the file has grown
// meanwhile, and the descriptor's own offset is never moved.
struct range_cookie {
    int fd;
    std::int64_t pos, end;
    bool failed = false;
};

ssize_t range_read(void* cookie, char* buffer, std::size_t size) {
    auto* range = static_cast<range_cookie*>(cookie);
    const std::int64_t left = range->end - range->pos;
    if (left <= 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
    for (;;) {
        const ssize_t got = ::pread(range->fd, buffer, want, range->pos);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            range->failed = true;
            return -1;
        }
        range->pos += got;
        return got;
    }
}

int range_seek(void* cookie, off64_t* offset, int whence) {
    auto* range = static_cast<range_cookie*>(cookie);
    std::int64_t to = *offset;
    if (whence == SEEK_CUR) to += range->pos;
    if (whence == SEEK_END) to += range->end;
    if (to < 0) return -1;
    range->pos = to;
    *offset = to;
    return 0;
}

bool read_at(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// The offset after the last LF in [from, to), or `from` when there is none.
bool last_line_end(int fd, std::int64_t from, std::int64_t to, std::int64_t& found) {
    char block[4096];
    std::int64_t end = to;
    while (end > from) {
        const std::int64_t start = std::max(from, end - static_cast<std::int64_t>(sizeof block));
        const std::size_t n = static_cast<std::size_t>(end - start);
        if (!read_at(fd, block, n, start)) return false;
        for (std::size_t i = n; i-- > 0;)
            if (block[i] == '\n') {
                found = start + static_cast<std::int64_t>(i) + 1;
                return true;
            }
        end = start;
    }
    found = from;
    return true;
}

// Where a scan that resumes at `at` (a line start) begins: the start of the
// restart_lines-th whole line before it, or the file's start; and how many
// of the lines in between are header lines (their entries are made again).
bool restart_point(int fd, std::int64_t at, std::int64_t& start, std::size_t& headers) {
    char block[4096];
    int lfs = 0;   // LFs seen going back; the one at at - 1 ends the last line
    std::int64_t end = at;
    start = 0;
    headers = 0;
    std::int64_t line_start = at;   // the start of the line just passed
    while (end > 0) {
        const std::int64_t from = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(sizeof block));
        const std::size_t n = static_cast<std::size_t>(end - from);
        if (!read_at(fd, block, n, from)) return false;
        for (std::size_t i = n; i-- > 0;) {
            if (block[i] != '\n') continue;
            const std::int64_t after = from + static_cast<std::int64_t>(i) + 1;
            if (lfs > 0) {
                // The line [after, line_start) is whole: is it a header?
                char first;
                if (after < line_start) {
                    if (after >= from && after < end) {
                        first = block[after - from];
                    } else if (!read_at(fd, &first, 1, after)) {
                        return false;
                    }
                    if (first == 'S') ++headers;
                }
            }
            ++lfs;
            line_start = after;
            if (lfs > restart_lines) {
                start = after;
                return true;
            }
        }
        end = from;
    }
    // Fewer lines than that: from the start of the file, whose first line
    // is counted too.
    if (line_start > 0) {
        char first;
        if (!read_at(fd, &first, 1, 0)) return false;
        if (first == 'S') ++headers;
    }
    start = 0;
    return true;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

void station_index::reset() {
    whole_.clear();
    whole_.shrink_to_fit();
    tail_valid_ = false;
    counts_ = {};
    resume_at_ = 0;
    size_ = 0;
    head_.clear();
}

void station_index::count(const station_item& entry, int sign) {
    const header_marks marks = header_marks_of(entry.text, ::strnlen(entry.text, sizeof entry.text));
    counts_.items += sign;
    counts_.real_fish += sign * marks.real_fish;
    counts_.dummy_fish += sign * marks.dummy;
    counts_.events += sign * marks.event;
}

bool station_index::scan_range(int fd, std::int64_t from, std::int64_t to, std::vector<station_item>& out) {
    range_cookie range{fd, from, to};
    std::FILE* stream = fopencookie(&range, "r", {range_read, nullptr, range_seek, nullptr});
    if (!stream) return false;
    log_index_build build;
    bool whole = false;
    try {
        whole = build_log_index(stream, build);
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    out.reserve(out.size() + static_cast<std::size_t>(build.counts.items));
    for (const item_entry* e = build.head; e; e = item_next(e)) {
        station_item item;
        item.pos = e->pos;
        std::memcpy(item.text, e->text, sizeof item.text);
        out.push_back(item);
    }
    item_list_free(&build.head);
    std::fclose(stream);
    bytes_scanned_ += to - from;
    return whole && !range.failed;
}

bool station_index::refresh(int fd, change* what) {
    if (what) *what = change::none;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::int64_t end = st.st_size;
    std::string head(static_cast<std::size_t>(std::min<std::int64_t>(end, head_bytes)), '\0');
    if (!head.empty() && !read_at(fd, head.data(), head.size(), 0)) return false;

    bool anew = !known_ || st.st_dev != dev_ || st.st_ino != ino_ || end < size_;
    const std::size_t common = std::min(head.size(), head_.size());
    if (!anew && head.compare(0, common, head_, 0, common) != 0) anew = true;
    if (!anew && end == size_) {
        mtime_ = st.st_mtim.tv_sec;
        return true;
    }
    if (anew) reset();

    std::int64_t whole_end;
    if (!last_line_end(fd, resume_at_, end, whole_end)) return false;
    if (whole_end > resume_at_) {
        std::int64_t start;
        std::size_t again;
        if (!restart_point(fd, resume_at_, start, again)) return false;
        std::vector<station_item> made;
        const bool ok = scan_range(fd, start, whole_end, made);
        const std::size_t first_new = std::min(again, made.size());
        for (std::size_t i = first_new; i < made.size(); ++i) count(made[i], +1);
        if (whole_.empty() && first_new == 0) {
            whole_ = std::move(made);   // the first scan: no copy of millions of items
        } else {
            whole_.insert(whole_.end(), made.begin() + static_cast<std::ptrdiff_t>(first_new), made.end());
        }
        if (!ok) return false;
        resume_at_ = whole_end;
    }

    // The unfinished last line: an item of its own while it is a header.
    if (tail_valid_) count(tail_, -1);
    tail_valid_ = false;
    if (end > resume_at_) {
        char first;
        if (!read_at(fd, &first, 1, resume_at_)) return false;
        if (first == 'S') {
            std::int64_t start;
            std::size_t again;
            if (!restart_point(fd, resume_at_, start, again)) return false;
            std::vector<station_item> made;
            if (!scan_range(fd, start, end, made)) return false;
            if (made.size() > again) {
                tail_ = made.back();
                tail_valid_ = true;
                count(tail_, +1);
            }
        }
    }

    size_ = end;
    mtime_ = st.st_mtim.tv_sec;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    known_ = true;
    head_ = std::move(head);
    head_hash_ = sha256_hex(head_);
    if (what) *what = anew ? change::anew : change::grown;
    return true;
}
