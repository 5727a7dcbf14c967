// Whether any process of a process group still runs, read from /proc. A
// zombie does not count: it has ended and only waits for its parent (or
// for init, which may not reap in a container).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

inline bool process_group_running(pid_t group) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool running = false;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        // Read plainly: a process that ends meanwhile fails the read
        // (ESRCH), which a file stream would throw as an exception.
        std::string text;
        const int fd = ::open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[1024];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (got <= 0) continue;
        text.assign(buffer, static_cast<std::size_t>(got));
        // pid (comm) state ppid pgrp ...: the command name may hold blanks.
        std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        long parent = 0, pgrp = 0;
        if (!(fields >> state >> parent >> pgrp)) continue;
        if (pgrp == group && state != 'Z' && state != 'X') running = true;
    }
    closedir(proc);
    return running;
}

// Waits until the group has no running process: the kernel delivers a
// SIGKILL a moment after it is sent. False after `ms`.
inline bool process_group_ends(pid_t group, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (process_group_running(group)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The number a shell wrote into a file (its $$), or 0.
inline pid_t pid_in_file(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}
