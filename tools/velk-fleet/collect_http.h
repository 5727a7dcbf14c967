// velk-fleet collect's HTTP side: GET requests to one station's velk-web
// through a libcurl handle of its own, so that the connection is kept from
// request to request. Only http and https; certificates and host names are
// checked on https; redirects are not followed; a body larger than
// http_body_limit is cut off as an error.
//
// Thread: one station_http per thread; curl_global_init must have run.
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t http_body_limit = 256u << 20;

struct http_reply {
    long status = 0;
    std::string content_type;
    std::string body;
};

class station_http {
public:
    // `timeout_ms`: the most a request may take, connecting included.
    station_http(std::string token, long timeout_ms);
    ~station_http();
    station_http(const station_http&) = delete;
    station_http& operator=(const station_http&) = delete;

    // GET `url`. False with the reason in `problem` when no whole reply came
    // (refused, timed out, TLS, too large); an HTTP error status is a reply.
    bool get(const std::string& url, http_reply& reply, std::string& problem);

    // `text` percent-encoded for a path segment or a query value.
    std::string escape(const std::string& text);

private:
    void* curl_;                // CURL*
    struct curl_slist* headers_ = nullptr;
    std::string token_;
    long timeout_ms_;
};
