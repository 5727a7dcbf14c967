// velk-web serving a station folder for the collector's tests and benchmark:
// started on a free loopback port (the port read from its first line),
// stopped with SIGTERM when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

class web_station {
public:
    explicit web_station(const std::string& folder, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {std::string(VELK_BUILD_DIR) + "/velk-web", folder, "--listen",
                                          "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for velk-web");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("velk-web did not start");
        }
        // "velk-web: serving NAME at http://127.0.0.1:PORT/"
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);   // velk-web writes nothing more unless it makes a token
        const std::size_t at = line.find(" at http://");
        if (at == std::string::npos || line.empty() || line.back() != '/') {
            stop();
            throw std::runtime_error("velk-web said: " + line);
        }
        url_ = line.substr(at + 4, line.size() - at - 5);
    }
    ~web_station() { stop(); }
    web_station(const web_station&) = delete;
    web_station& operator=(const web_station&) = delete;

    // Without a trailing '/'.
    const std::string& url() const { return url_; }

    // From any thread (a relay stops its station from its own).
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    std::mutex mutex_;
    pid_t pid_ = 0;
    std::string url_;
};
