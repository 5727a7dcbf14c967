/*
 * Reads the head of an open file with pread, which leaves the descriptor's own offset alone, and
 * writes its SHA-256 as hex. `hash` is touched only once the whole head is read and hashed, so a
 * failure leaves it as it was.
 */
#include "fleet_head.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool fleet_head_hash(int fd, std::int64_t size, std::string& hash, std::string& problem) {
    // A size of 10000 gives 4096, 1000 gives 1000. Zero or less gives 0: nothing is read and the
    // hash is that of empty input.
    const std::size_t want = static_cast<std::size_t>(size < fleet_head_bytes ? (size < 0 ? 0 : size) : fleet_head_bytes);
    unsigned char head[fleet_head_bytes];
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, head + got, want - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            problem = "the file became shorter while it was read";
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(head, want, digest, &length, EVP_sha256(), nullptr) != 1) {
        problem = "SHA-256 failed";
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    hash.clear();
    for (unsigned int i = 0; i < length; ++i) {
        hash += hex[digest[i] >> 4];
        hash += hex[digest[i] & 15];
    }
    return true;
}
