// A small HTTP server on a loopback port for the collector's tests: each
// request's head goes to a handler that gives the bytes to answer, or none
// to hold the connection open unanswered (a station that hangs). After
// close_listener() new connections are refused, as by a stopped station.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class loopback_server {
public:
    using handler = std::function<std::optional<std::string>(const std::string& request)>;

    explicit loopback_server(handler h) : handler_(std::move(h)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~loopback_server() {
        close_listener();
        if (stop_pipe_[1] >= 0) ::close(stop_pipe_[1]);   // wakes every connection thread
        acceptor_.join();
        for (std::thread& t : connections_) t.join();
        if (stop_pipe_[0] >= 0) ::close(stop_pipe_[0]);
    }

    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }

    // From here on connections are refused; safe from a handler.
    void close_listener() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ >= 0) {
            ::shutdown(listener_, SHUT_RDWR);
            ::close(listener_);
            listener_ = -1;
        }
    }

    // A whole HTTP reply.
    static std::string reply(int status, const std::string& type, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    // Waits for `fd` to be readable; false when the server stops first.
    bool wait_readable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 && (fds[1].revents == 0) && (fds[0].revents != 0);
        }
    }

    void accept_loop() {
        for (;;) {
            int listener;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                listener = listener_;
            }
            if (listener < 0 || !wait_readable(listener)) return;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // One request per connection: the reply says Connection: close.
    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!wait_readable(fd)) break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        if (request.find("\r\n\r\n") != std::string::npos) {
            ++requests_;
            const std::optional<std::string> answer = handler_(request);
            if (answer) {
                std::size_t sent = 0;
                while (sent < answer->size()) {
                    const ssize_t n = ::write(fd, answer->data() + sent, answer->size() - sent);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            } else {
                wait_readable(fd);   // held until the client gives up or the server stops
            }
        }
        ::close(fd);
    }

    handler handler_;
    std::mutex mutex_;
    int listener_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<int> requests_{0};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};
