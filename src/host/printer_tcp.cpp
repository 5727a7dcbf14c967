#include "host/printer_tcp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/keyboard_break.h"

namespace {

using steady = std::chrono::steady_clock;

// A wait of at most this long at a time, so that a shutdown request is
// honoured while the printer keeps us waiting.
constexpr int wait_slice_ms = 100;

int milliseconds_until(steady::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count();
    return left <= 0 ? 0 : left > wait_slice_ms ? wait_slice_ms : static_cast<int>(left);
}

// Waits for a non-blocking connect; 0 or the error it ended with.
int connect_outcome(int fd, int timeout_ms) {
    const auto end = steady::now() + std::chrono::milliseconds(timeout_ms);
    pollfd p{fd, POLLOUT, 0};
    int ready;
    for (;;) {
        if (shutdown_pending()) return ECANCELED;
        int wait = milliseconds_until(end);
        ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0 || wait == 0) break;
    }
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace

int printer_tcp_connect(const std::string& host, const std::string& port, int timeout_ms, std::string& problem) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        problem = host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    int error = 0;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS) error = connect_outcome(fd, timeout_ms);
        if (error != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) problem = host + ":" + port + ": " + std::strerror(error);
    return fd;
}

bool printer_tcp_alive(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    // Readable: either the printer said something (kept for the finish to
    // drop) or it closed its side.
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

bool printer_tcp_finish(int fd, int timeout_ms, std::string& problem) {
    int error = 0;
    if (shutdown(fd, SHUT_WR) != 0 && errno != ENOTCONN) error = errno;
    const auto end = steady::now() + std::chrono::milliseconds(timeout_ms);
    char drop[512];
    while (error == 0 && !shutdown_pending()) {
        int wait = milliseconds_until(end);
        if (wait == 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t n = recv(fd, drop, sizeof drop, MSG_DONTWAIT);
        if (n == 0) break;   // the printer closed: it has read everything
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error = errno;
    }
    // A reset that came before the finish began is kept as the socket's error.
    if (error == 0) {
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = 0;
    }
    close(fd);
    if (error != 0) problem = std::strerror(error);
    return error == 0;
}
