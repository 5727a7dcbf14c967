// The built velk-web started by a test: serving a station folder on a
// loopback port that was free a moment before, so that tests running side
// by side never share one. Its standard output and error go to a file in
// the folder the test gives.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class web_server {
public:
    // Starts `program` in `station` (its default station folder) with
    // --listen 127.0.0.1:PORT and `args`; `output` is the file for what it
    // prints. started() says whether it answers connections.
    web_server(const std::string& program, const std::string& station, const std::string& output,
               const std::vector<std::string>& args = {})
        : output_(output) {
        // Another program may take the port between its test here and
        // velk-web's bind: then velk-web ends, and the next port is tried.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const int port = free_port();
            if (port == 0) break;
            pid_ = start(program, station, port, args);
            if (pid_ > 0 && wait_answering(port)) port_ = port;
            else stop();
        }
    }
    ~web_server() { stop(); }
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    bool started() const { return port_ != 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // SIGTERM, then SIGKILL if it has not ended within 10 s; its exit code,
    // or 128 + the signal.
    int stop() {
        if (pid_ <= 0) return exit_code_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return exit_code_ = 128 + SIGKILL;
    }

private:
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(s);
        return port;
    }

    pid_t start(const std::string& program, const std::string& station, int port, const std::vector<std::string>& args) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (::chdir(station.c_str()) != 0) ::_exit(126);
        const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<std::string> words = {program, "--listen", "127.0.0.1:" + std::to_string(port)};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    // Up to 30 s for the first connection taken; false once it has ended.
    bool wait_answering(int port) {
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            const bool answered = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(s);
            // Answered by velk-web, not by a program that took the port.
            if (answered) return ::waitpid(pid_, &status, WNOHANG) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string output_;
    pid_t pid_ = -1;
    int port_ = 0;
    int exit_code_ = -1;
};
