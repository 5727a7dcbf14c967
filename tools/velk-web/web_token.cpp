/*
 * Finds, creates and checks the access token, with the file as the only state kept between calls.
 * At start, a path (default_token_path gives one) goes to load_or_make_token, which either reads
 * an existing file or writes a new one. For a request, presented_token pulls the candidate out of
 * the headers and token_matches compares it with the loaded token.
 */
#include "web_token.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Lowercase only, matching the digits that load_or_make_token writes; a token typed in capitals is
// refused.
bool is_hex_token(std::string_view text) {
    if (text.size() != web_token_length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Makes each missing folder of `path`'s parent with mode 0700.
void make_parents(const std::string& path) {
    // Starting at 1 skips the root slash: "/a/b/token" makes "/a", then "/a/b". Results are
    // ignored since a folder may already exist; a real failure shows up when the token file is
    // opened.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
}

}  // namespace

std::string default_token_path() {
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        std::string first = state;
        first = first.substr(0, first.find(':'));   // the first of several
        return first + "/token";
    }
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/velk-web/token";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/velk-web/token";
}

// Use `token` only after true: a failed write returns false with the new, unsaved digits still in
// it.
bool load_or_make_token(const std::string& path, std::string& token, bool& made, std::string& problem) {
    made = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing file leads to a new token. Any other failure, such as a symbolic link refused
    // by O_NOFOLLOW, is reported below and nothing is replaced.
    if (fd < 0 && errno == ENOENT) {
        make_parents(path);
        unsigned char random[web_token_length / 2];
        std::size_t got = 0;
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is
        // called until the buffer is full.
        while (got < sizeof random) {
            const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problem = std::string("cannot get random bytes: ") + std::strerror(errno);
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        static const char hex[] = "0123456789abcdef";
        token.clear();
        for (unsigned char b : random) {
            // High half first: byte 0x3f becomes "3f", so 32 bytes give 64 digits.
            token += hex[b >> 4];
            token += hex[b & 15];
        }
        // O_EXCL makes this fail if another process created the file since the first open, so its
        // token is not overwritten.
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            problem = path + ": cannot make the token file: " + std::strerror(errno);
            return false;
        }
        const std::string line = token + "\n";
        const bool written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                             ::fsync(out) == 0;
        ::close(out);
        // A partial file left here would be rejected at each later start instead of being made
        // anew.
        if (!written) {
            ::unlink(path.c_str());
            problem = path + ": cannot write the token file";
            return false;
        }
        made = true;
        return true;
    }
    if (fd < 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Checked on the open descriptor, so the file examined is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        problem = path + ": the token file must be a regular file of this user";
        return false;
    }
    // Any group or other bit refuses the file: 0640 & 077 is 040.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        problem = path + ": others may read the token file (chmod 600 it)";
        return false;
    }
    // Room for 64 digits, the newline and one byte more, so that an overlong file still fails the
    // length check after one newline is removed.
    char text[web_token_length + 2] = {};
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    std::string_view content(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!is_hex_token(content)) {
        problem = path + ": holds no token (64 hex digits)";
        return false;
    }
    token.assign(content);
    return true;
}

bool token_matches(std::string_view presented, const std::string& token) {
    // The length is no secret (always 64); the digits are compared in
    // constant time.
    if (token.size() != web_token_length || presented.size() != token.size()) return false;
    return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

std::string presented_token(const char* authorization, const char* cookie_header) {
    if (authorization) {
        std::string_view value = authorization;
        // The scheme name matches in any case. A bearer value is returned even if wrong or blank,
        // without trying the cookie.
        if (value.size() > 7 && ::strncasecmp(value.data(), "Bearer ", 7) == 0) {
            value.remove_prefix(7);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return std::string(value);
        }
    }
    if (cookie_header) {
        std::string_view cookies = cookie_header;
        const std::string_view key = web_token_cookie;
        while (!cookies.empty()) {
            const std::size_t semi = cookies.find(';');
            std::string_view pair = cookies.substr(0, semi);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            // The '=' must follow the name directly, so "velk_web_token2=x" is passed over.
            if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
                return std::string(pair.substr(key.size() + 1));
            // Needed to end the loop: npos + 1 wraps to 0 and would remove nothing.
            if (semi == std::string_view::npos) break;
            cookies.remove_prefix(semi + 1);
        }
    }
    return {};
}
