#include "host/printer_stream.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/keyboard_break.h"

namespace {

// SIGPIPE is held back for this thread while writing; a broken pipe then
// shows as EPIPE, and the signal it left pending is taken away unseen.
struct sigpipe_guard {
    sigset_t pipe_set{};
    sigset_t old_set{};
    bool was_pending = false;
    sigpipe_guard() {
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    }
    ~sigpipe_guard() {
        if (!was_pending) {
            timespec zero{};
            while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    }
};

}  // namespace

printer_write_result printer_write_all(int fd, const std::uint8_t* bytes, std::size_t size, int timeout_ms,
                                       std::string& problem) {
    using clock = std::chrono::steady_clock;
    sigpipe_guard guard;
    auto last_progress = clock::now();
    int idle_rounds = 0;
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            last_progress = clock::now();
            idle_rounds = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            problem = std::strerror(errno);
            return printer_write_result::failed;
        }
        if (shutdown_pending()) {
            problem = "the program is ending";
            return printer_write_result::failed;
        }
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - last_progress).count();
        if (waited >= timeout_ms) {
            char text[64];
            std::snprintf(text, sizeof text, "the printer took nothing for %g s", timeout_ms / 1000.0);
            problem = text;
            return printer_write_result::timed_out;
        }
        int wait_ms = static_cast<int>(timeout_ms - waited);
        if (wait_ms > 50) wait_ms = 50;
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, wait_ms);
        // The lp driver has no poll: it always reads as writable, so a
        // device that keeps refusing is given a short rest between tries.
        if (ready > 0 && ++idle_rounds > 1) {
            timespec rest{0, 2 * 1000 * 1000};
            nanosleep(&rest, nullptr);
        }
    }
    return printer_write_result::written;
}
