// velk-web's HTTP side on libmicrohttpd: a thread per connection (a live
// page's stream waits in its own thread for the log to change), the limits
// that keep one client from holding the server, the token check beyond the
// loopback, and the routes of web_request.h answered from the station.
//
// Limits: connections at once, memory per connection (the request line
// and headers must fit: 431 or 414 otherwise), headers per request, a
// request's head within request_seconds of its connection (or of the request
// before; a client that trickles its bytes gets 408 and is dropped, which an
// idle time-out alone would not do), idle_seconds without traffic. No body
// is ever read: GET and HEAD only.
//
// Thread: start and stop on one thread; the rest is the library's threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class station;

struct web_options {
    std::string address = "127.0.0.1";   // IPv4 or IPv6 literal
    int port = 8470;                      // 0: any free port (port() tells which)
    std::string token;                    // required of every request when not empty
    unsigned connection_limit = 256;
    std::size_t connection_memory = 32 * 1024;
    unsigned header_limit = 64;
    unsigned request_seconds = 10;
    unsigned idle_seconds = 60;
    int sample_rate = 1;                  // the station's (VELK.CFG), for charts without ?rate
    unsigned csv_threads = 2;             // worker threads of an items.csv
};

// True for 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool address_is_loopback(const std::string& address);

// Splits "ADDR:PORT" ("[v6]:PORT" for IPv6). False when it is not one.
bool parse_listen(const std::string& text, std::string& address, int& port);

class web_server {
public:
    web_server();
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    bool start(station& folder, const web_options& options, std::string& problem);
    int port() const;
    void stop();

    struct state;

private:
    std::unique_ptr<state> state_;
};
