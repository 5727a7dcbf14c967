// A station beyond the loopback as velk-fleet collect meets it, for the
// collector's tests: a relay on a loopback port that passes each request on
// to a velk-web (web_station.h) and its reply back, and that can ask for a
// token, stop after some item pages (the velk-web behind stopped and the
// relay's port closed: a station switched off half-way), or answer some
// requests itself (junk, or nothing at all).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collect_http.h"
#include "fleet_collect/loopback_server.h"

class station_relay {
public:
    // An answer of the relay's own to a request (its target: path and
    // query) and the item page's number (0: not an item page): a whole
    // HTTP reply, "" to close without one, nullopt to hold the request
    // unanswered; none (the outer nullopt) to pass it on.
    using bend_fn = std::function<std::optional<std::optional<std::string>>(const std::string& target, int page)>;

    struct options {
        std::string token;           // empty: none asked for
        int stop_after_pages = -1;   // item pages passed on before the station stops (-1: never)
        bend_fn bend;
        std::function<void()> on_stop;   // stops the velk-web behind, as the station goes off
    };

    station_relay(std::string upstream, options o)
        : upstream_(std::move(upstream)), options_(std::move(o)),
          server_([this](const std::string& request) { return answer(request); }) {
        static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void)curl_ready;
    }

    std::string url() const { return server_.url(); }
    int item_pages() const { return pages_; }
    // The request lines received, in order ("GET /api/logs HTTP/1.1").
    std::vector<std::string> request_lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return request_lines_;
    }

private:
    std::optional<std::string> answer(const std::string& request) {
        const std::string line = request.substr(0, request.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            request_lines_.push_back(line);
        }
        const std::size_t blank = line.find(' ');
        const std::string target = line.substr(blank + 1, line.rfind(' ') - blank - 1);
        if (!options_.token.empty() &&
            request.find("\r\nAuthorization: Bearer " + options_.token + "\r\n") == std::string::npos)
            return loopback_server::reply(401, "text/plain", "401 a token is needed\n");

        const std::string path = target.substr(0, target.find('?'));
        const bool item_page = path.rfind("/api/logs/", 0) == 0 && path.size() > 16 &&
                               path.compare(path.size() - 6, 6, "/items") == 0;
        const int page = item_page ? ++pages_ : 0;
        if (item_page && options_.stop_after_pages >= 0 && page > options_.stop_after_pages) {
            std::call_once(stopped_, [this] {
                if (options_.on_stop) options_.on_stop();
            });
            server_.close_listener();
            return std::string();
        }
        if (options_.bend) {
            if (auto own = options_.bend(target, page)) return *own;
        }
        station_http http("", 30000);
        http_reply reply;
        std::string problem;
        if (!http.get(upstream_ + target, reply, problem)) return std::string();
        return loopback_server::reply(static_cast<int>(reply.status), reply.content_type, reply.body);
    }

    std::string upstream_;
    options options_;
    mutable std::mutex mutex_;
    std::vector<std::string> request_lines_;
    std::atomic<int> pages_{0};
    std::once_flag stopped_;
    loopback_server server_;   // last: it stops before the rest goes
};
