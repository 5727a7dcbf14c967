/*
 * Runs a program with its two output streams on pipes, and collects its text and exit code.
 * child_start hands out the read ends, the read functions drain them, and child_wait reaps the
 * process and closes them. Drain before waiting: a child blocked on a full pipe never exits.
 */
#include "child_process.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

child_process child_start(const std::string& program, const std::vector<std::string>& args) {
    child_process child;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // posix_spawn returns its error and may leave pid unspecified, so pid is set to -1 here.
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held these write ends open, its reads would never see the end of the
    // stream.
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Reading single bytes leaves what follows the newline in the pipe for the next reader.
std::string child_read_line(child_process& child) {
    std::string line;
    char c;
    while (read(child.out, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

std::string child_read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    return text;
}

// The limit covers the whole call, not each read. Searching the accumulated text finds a match
// split across reads, or one already there on entry.
bool child_read_until(int fd, const std::string& wanted, std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

int child_wait(child_process& child) {
    int status = 0;
    // The guard matters because waitpid with -1 would wait for any child.
    if (child.pid > 0) waitpid(child.pid, &status, 0);
    if (child.out >= 0) close(child.out);
    if (child.err >= 0) close(child.err);
    child.out = child.err = -1;
    child.pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string child_run(const std::string& program, const std::vector<std::string>& args, int* code,
                      std::string* error_text) {
    child_process child = child_start(program, args);
    std::string errors;
    // Both pipes are drained at once; reading them in turn could hang if the child filled the
    // other one. The join must precede the use of errors and the closing in child_wait.
    std::thread error_reader([&] { errors = child_read_all(child.err); });
    std::string text = child_read_all(child.out);
    error_reader.join();
    if (error_text) *error_text = errors;
    *code = child_wait(child);
    return text;
}

std::string built_program(const char* name) { return std::string(VELK_BUILD_DIR) + "/" + name; }
