#include "host/printer_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/printer_reaper.h"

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
    // A group of its own, so that the command can be ended with everything
    // it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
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

void printer_command_finish(printer_command_process& process, int limit_ms,
                            std::function<void(const std::string&)> report) {
    if (process.fd >= 0) close(process.fd);
    if (process.pid > 0)
        printer_reaper_await(process.pid, process.error_fd, limit_ms, std::move(report));
    else if (process.error_fd >= 0)
        close(process.error_fd);
    process = printer_command_process{};
}
