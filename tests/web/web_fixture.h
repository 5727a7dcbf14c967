// The built velk-web started from a test on a free port, and a small HTTP
// client over a raw socket, so that a test can send what no well-behaved
// client would (dot segments, odd methods, huge or trickled headers).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

inline const std::string velk_web_program = std::string(VELK_BUILD_DIR) + "/velk-web";

// velk-web running with `args` until the object goes; port() is the one it
// bound (it is started with a port of 0 unless the args say otherwise).
class web_process {
public:
    explicit web_process(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(velk_web_program.c_str()));
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        // The first line tells the address: "velk-web: serving NAME at http://HOST:PORT/".
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(n));
            const std::size_t at = output_.find("/\n");
            if (at != std::string::npos) {
                const std::size_t colon = output_.rfind(':', at);
                port_ = std::atoi(output_.c_str() + colon + 1);
                // The rest of what it prints at the start (the login link).
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                drain();
                break;
            }
        }
    }
    ~web_process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    web_process(const web_process&) = delete;
    web_process& operator=(const web_process&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& output() {
        drain();
        return output_;
    }
    // Stops it with SIGTERM; its exit status (-1 when it did not exit).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void drain() {
        char buffer[512];
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string output_;
};

struct http_reply {
    int status = 0;        // 0: no answer (the connection closed first)
    std::string head;      // status line and headers
    std::string body;
    std::string header(const std::string& name) const {
        std::string lower_head = head, key = "\r\n" + name + ":";
        for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower_head.find(key);
        if (at == std::string::npos) return {};
        std::size_t from = at + key.size();
        while (from < head.size() && head[from] == ' ') ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

inline int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes (or `seconds` pass) and splits the answer.
inline http_reply read_reply(int fd, int seconds = 30) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    http_reply reply;
    const std::size_t end = data.find("\r\n\r\n");
    if (data.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
    reply.status = std::atoi(data.c_str() + 9);
    reply.head = data.substr(0, end + 2);
    reply.body = data.substr(end + 4);
    // A chunked body, joined.
    if (reply.header("Transfer-Encoding") == "chunked") {
        std::string joined;
        std::size_t at = 0;
        for (;;) {
            const std::size_t line = reply.body.find("\r\n", at);
            if (line == std::string::npos) break;
            const std::size_t size = std::strtoul(reply.body.c_str() + at, nullptr, 16);
            if (size == 0) break;
            joined += reply.body.substr(line + 2, size);
            at = line + 2 + size + 2;
        }
        reply.body = joined;
    }
    return reply;
}

// Sends `request` as it is and reads the answer.
inline http_reply http_exchange(int port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    http_reply reply = read_reply(fd);
    ::close(fd);
    return reply;
}

inline http_reply http_get(int port, const std::string& target, const std::string& extra_headers = "",
                           const std::string& method = "GET") {
    return http_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              extra_headers + "\r\n");
}

// The attribute `name` of the element <tag id="id"> (with no id: the first
// <tag>) in one of velk-web's pages, its &amp; undone (the pages escape
// nothing else in a link); empty when there is no such element or
// attribute.
inline std::string attribute_in_page(const std::string& html, const std::string& tag, const std::string& id,
                                     const std::string& name) {
    const std::string element = "<" + tag + (id.empty() ? "" : " id=\"" + id + "\"");
    std::smatch m;
    if (!std::regex_search(html, m, std::regex(element + "[^>]* " + name + "=\"([^\"]*)\""))) return "";
    return std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
}
