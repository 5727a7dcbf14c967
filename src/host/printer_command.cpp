#include "host/printer_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

// The command's output (such as lp's "request id is ...") must not land on
// the screen that the program paints; its error output is kept in an
// unlinked scratch file and read back when it fails.
int scratch_file() {
    char name[] = "/tmp/velk-lpt1-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) unlink(name);
    return fd;
}

std::string first_line_of(int fd) {
    char text[161];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return "";
    text[n] = '\0';
    text[std::strcspn(text, "\r\n")] = '\0';
    return text;
}

}  // namespace

bool printer_command_start(const std::string& command, printer_command_process& process, std::string& problem) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        problem = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int error_fd = scratch_file();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (error_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    if (rc != 0) {
        close(pipe_fds[1]);
        if (error_fd >= 0) close(error_fd);
        problem = "cannot start /bin/sh: " + std::string(std::strerror(rc));
        return false;
    }
    // Writes must not block forever on a command that stopped reading.
    fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
    process.fd = pipe_fds[1];
    process.pid = pid;
    process.error_fd = error_fd;
    return true;
}

bool printer_command_finish(printer_command_process& process, bool stop, std::string& problem) {
    if (process.fd >= 0) close(process.fd);
    bool ok = true;
    if (process.pid > 0) {
        if (stop) kill(process.pid, SIGTERM);
        int status = 0;
        pid_t got;
        do {
            got = waitpid(process.pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        if (got == process.pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !stop) {
            char text[64];
            if (WIFEXITED(status))
                std::snprintf(text, sizeof text, "exited with status %d", WEXITSTATUS(status));
            else
                std::snprintf(text, sizeof text, "ended by signal %d", WTERMSIG(status));
            std::string said = process.error_fd >= 0 ? first_line_of(process.error_fd) : "";
            problem = std::string("printer command ") + text + (said.empty() ? "" : ": " + said);
            ok = false;
        }
    }
    if (process.error_fd >= 0) close(process.error_fd);
    process = printer_command_process{};
    return ok;
}
