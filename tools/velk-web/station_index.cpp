#include "station_index.h"

#include <fcntl.h>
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

station_index::~station_index() {
    item_list_free(&growth_.build.head);
    if (stream_) std::fclose(stream_);
}

void station_index::reset() {
    item_list_free(&growth_.build.head);
    growth_ = log_index_growth{};
    chunks_.clear();
    chunks_.shrink_to_fit();
    items_ = 0;
    size_ = 0;
    head_size_ = 0;
}

bool station_index::refresh(int fd, change* what) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        if (what) *what = change::none;
        return false;
    }
    return refresh(fd, st, what);
}

bool station_index::refresh(int fd, const struct stat& st, change* what) {
    if (what) *what = change::none;
    if (!S_ISREG(st.st_mode)) return false;
    const std::int64_t end = st.st_size;
    char head[head_bytes];
    std::size_t head_size = static_cast<std::size_t>(std::min<std::int64_t>(end, head_bytes));
    if (head_size > 0 && !read_at(fd, head, head_size, 0)) return false;

    bool anew = !known_ || st.st_dev != dev_ || st.st_ino != ino_ || end < size_;
    const std::size_t common = std::min(head_size, head_size_);
    if (!anew && std::memcmp(head, head_, common) != 0) anew = true;
    if (!anew && end == size_) {
        mtime_ = st.st_mtim.tv_sec;
        return true;
    }
    if (anew) {
        // The stream may be on the file the name had before.
        reset();
        if (stream_) std::fclose(stream_);
        stream_ = nullptr;
    }

    // The engine reads the file with positioned reads of a stream of its
    // own, the same one while the file only grows.
    if (!stream_) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        stream_ = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
        if (!stream_) {
            if (copy >= 0) ::close(copy);
            return false;
        }
    }
    const std::int64_t from = growth_.resume_at;
    index_append_result result;
    try {
        result = append_log_index(stream_, growth_);
        if (result == index_append_result::cut_short) {
            // Shorter than what the engine read (it grew and shrank since
            // the look above): from the start, with the same stream.
            reset();
            anew = true;
            result = append_log_index(stream_, growth_);
        }
    } catch (const std::bad_alloc&) {
        result = index_append_result::out_of_memory;
    }
    // The chunks made since, for finding entries by number; the items are
    // those in the chunks known, however this ended.
    try {
        if (chunks_.empty() && growth_.build.head) chunks_.push_back(item_chunk_of(growth_.build.head));
        while (!chunks_.empty()) {
            item_chunk* next = chunks_.back()->next.load(std::memory_order_acquire);
            if (!next) break;
            chunks_.push_back(next);
        }
    } catch (const std::bad_alloc&) {
        result = index_append_result::out_of_memory;
    }
    items_ = std::min(static_cast<std::size_t>(std::max(growth_.build.counts.items, 0)),
                      chunks_.size() * std::size_t{item_chunk_capacity});
    bytes_scanned_ += std::max<std::int64_t>(0, growth_.read_end - from);

    size_ = growth_.read_end;
    // The head as of the size told: the file may have grown past the look above.
    if (size_ != end && end < static_cast<std::int64_t>(head_bytes)) {
        head_size = static_cast<std::size_t>(std::min<std::int64_t>(size_, head_bytes));
        if (!read_at(fd, head, head_size, 0)) return false;
    }
    mtime_ = st.st_mtim.tv_sec;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    known_ = true;
    // A whole head that compared equal is the one hashed before.
    if (head_size != head_size_ || head_size_ < head_bytes) {
        std::memcpy(head_, head, head_size);
        head_size_ = head_size;
        head_hash_ = sha256_hex(std::string(head_, head_size_));
    }
    if (what) *what = anew ? change::anew : change::grown;
    return result == index_append_result::appended;
}
