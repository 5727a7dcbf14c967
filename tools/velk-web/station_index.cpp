#include "station_index.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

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

station_index::~station_index() { item_list_free(&growth_.build.head); }

void station_index::reset() {
    item_list_free(&growth_.build.head);
    growth_ = log_index_growth{};
    entries_.clear();
    entries_.shrink_to_fit();
    size_ = 0;
    head_.clear();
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

    // The engine reads the file with positioned reads of a stream of its own.
    const int copy = ::dup(fd);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
    if (!stream) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    const std::int64_t from = growth_.resume_at;
    index_append_result result;
    try {
        result = append_log_index(stream, growth_);
    } catch (const std::bad_alloc&) {
        result = index_append_result::out_of_memory;
    }
    if (result == index_append_result::cut_short) {
        // Shorter than what the engine read (it grew and shrank since the
        // look above): from the start.
        reset();
        result = append_log_index(stream, growth_);
    }
    std::fclose(stream);
    bytes_scanned_ += std::max<std::int64_t>(0, growth_.read_end - from);

    // The entries made since: the list's last one may have been rewritten
    // in place (a header line that was being written), the rest are new.
    const item_entry* last = entries_.empty() ? nullptr : entries_.back();
    for (const item_entry* e = last ? item_next(last) : growth_.build.head; e; e = item_next(e)) entries_.push_back(e);

    size_ = growth_.read_end;
    // The head as of the size told: the file may have grown past the look above.
    if (size_ != end && end < static_cast<std::int64_t>(head_bytes)) {
        head.assign(static_cast<std::size_t>(std::min<std::int64_t>(size_, head_bytes)), '\0');
        if (!read_at(fd, head.data(), head.size(), 0)) return false;
    }
    mtime_ = st.st_mtim.tv_sec;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    known_ = true;
    head_ = std::move(head);
    head_hash_ = sha256_hex(head_);
    if (what) *what = anew ? change::anew : change::grown;
    return result == index_append_result::appended;
}
