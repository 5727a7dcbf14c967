#include "host/printer_reaper.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <system_error>
#include <memory>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

// What is left of a group a second after SIGTERM is killed.
constexpr int term_grace_ms = 1000;

struct awaited_command {
    pid_t pid = -1;
    int error_fd = -1;
    int pid_fd = -1;    // readable once the shell has ended; -1 where the kernel has none
    int stop_fd = -1;   // eventfd: finish_all has set stop_at
    std::atomic<long long> stop_at_ms{0};   // 0: no stop asked
    std::atomic<bool> done{false};
    std::thread thread;
};

std::list<std::unique_ptr<awaited_command>> awaited;   // the program thread's

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now().time_since_epoch()).count();
}

// True once the shell has ended; it is not reaped, so that its process
// group cannot be taken over by another process meanwhile. A child that is
// no longer ours (reaped elsewhere) has ended too.
bool shell_ended(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

enum class wait_outcome { ended, time_up, stop_asked };

// Waits for the shell's end until deadline_ms (or a stop request, when
// `stoppable`).
wait_outcome wait_end(awaited_command& c, long long deadline_ms, bool stoppable) {
    for (;;) {
        if (shell_ended(c.pid)) return wait_outcome::ended;
        long long left = deadline_ms - now_ms();
        if (left <= 0) return wait_outcome::time_up;
        // Without a pidfd the end is looked for at intervals.
        int wait = c.pid_fd >= 0 ? static_cast<int>(left > 60000 ? 60000 : left) : static_cast<int>(left > 100 ? 100 : left);
        pollfd fds[2] = {{c.pid_fd, POLLIN, 0}, {stoppable ? c.stop_fd : -1, POLLIN, 0}};
        int ready = poll(fds, 2, wait);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count;
            ssize_t ignored = read(c.stop_fd, &count, sizeof count);
            (void)ignored;
            return wait_outcome::stop_asked;
        }
    }
}

// The shell's status; 0 (a clean exit) when it was reaped elsewhere.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    return status;
}

// SIGTERM to the group, then SIGKILL to whatever of it is left.
int end_group(awaited_command& c) {
    kill(-c.pid, SIGTERM);
    wait_end(c, now_ms() + term_grace_ms, false);
    kill(-c.pid, SIGKILL);
    return reap(c.pid);
}

// The command's own word on what went wrong: the first line of its error
// output, without the shell's "sh: 1: " in front.
std::string complaint_of(int fd) {
    if (fd < 0) return "";
    char text[161];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return "";
    text[n] = '\0';
    text[std::strcspn(text, "\r\n")] = '\0';
    const char* said = text;
    if (std::strncmp(said, "sh: ", 4) == 0) {
        const char* after = said + 4;
        if (std::strncmp(after, "line ", 5) == 0) after += 5;
        const char* digits = after;
        while (*after >= '0' && *after <= '9') ++after;
        if (after > digits && after[0] == ':' && after[1] == ' ') said = after + 2;
    }
    return said;
}

std::string reason_of(int status, int error_fd) {
    std::string said = complaint_of(error_fd);
    if (!said.empty()) return said;
    char text[64];
    if (WIFEXITED(status))
        std::snprintf(text, sizeof text, "exited with status %d", WEXITSTATUS(status));
    else
        std::snprintf(text, sizeof text, "ended by signal %d", WTERMSIG(status));
    return text;
}

void await(awaited_command* c, int limit_ms, const std::function<void(const std::string&)>& report) {
    long long deadline = now_ms() + (limit_ms < 0 ? 0 : limit_ms);
    bool stopping = false;
    std::string reason;
    for (;;) {
        wait_outcome outcome = wait_end(*c, deadline, !stopping);
        if (outcome == wait_outcome::stop_asked) {
            stopping = true;
            if (c->stop_at_ms.load() < deadline) deadline = c->stop_at_ms.load();
            continue;
        }
        if (outcome == wait_outcome::ended) {
            int status = reap(c->pid);
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) reason = reason_of(status, c->error_fd);
        } else {
            end_group(*c);
            if (!stopping) {
                char text[64];
                std::snprintf(text, sizeof text, "did not end within %g s; stopped", limit_ms / 1000.0);
                reason = text;
            }
        }
        break;
    }
    if (c->error_fd >= 0) close(c->error_fd);
    if (c->pid_fd >= 0) close(c->pid_fd);
    if (!reason.empty() && report) report(reason);
    c->done.store(true);
}

// Threads of commands that have ended are joined.
void forget_ended() {
    for (auto it = awaited.begin(); it != awaited.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            close((*it)->stop_fd);
            it = awaited.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void printer_reaper_await(pid_t pid, int error_fd, int limit_ms, std::function<void(const std::string&)> report) {
    forget_ended();
    auto c = std::make_unique<awaited_command>();
    c->pid = pid;
    c->error_fd = error_fd;
    c->pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    c->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    awaited_command* raw = c.get();
    try {
        c->thread = std::thread(await, raw, limit_ms, report);
    } catch (const std::system_error&) {
        // No thread to be had: the command is awaited here, still within
        // its limit.
        await(raw, limit_ms, report);
        close(c->stop_fd);
        return;
    }
    awaited.push_back(std::move(c));
}

void printer_reaper_finish_all(int wait_ms) {
    const long long stop_at = now_ms() + (wait_ms < 0 ? 0 : wait_ms);
    for (auto& c : awaited) {
        c->stop_at_ms.store(stop_at);
        std::uint64_t one = 1;
        ssize_t ignored = write(c->stop_fd, &one, sizeof one);
        (void)ignored;
    }
    for (auto& c : awaited) c->thread.join();
    for (auto& c : awaited) close(c->stop_fd);
    awaited.clear();
}

int printer_reaper_count() {
    forget_ended();
    return static_cast<int>(awaited.size());
}
