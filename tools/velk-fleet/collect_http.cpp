/*
 * Runs one GET at a time on a curl handle that lives as long as its station_http. During the
 * transfer curl passes the body to take_body in pieces, and get then judges the result in order:
 * size limit, transfer error, HTTP status.
 */
#include "collect_http.h"

#include <curl/curl.h>

namespace {

// Tells get why the transfer stopped, since curl itself reports only a write error.
struct body_sink {
    std::string* body;
    bool too_large = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* context) {
    body_sink& sink = *static_cast<body_sink*>(context);
    const std::size_t n = size * count;
    // Checked before appending, so the body does not grow past the limit.
    if (sink.body->size() + n > http_body_limit) {
        sink.too_large = true;
        return 0;   // makes curl stop with CURLE_WRITE_ERROR
    }
    sink.body->append(data, n);
    return n;
}

}  // namespace

station_http::station_http(std::string token, long timeout_ms)
    : curl_(curl_easy_init()), token_(std::move(token)), timeout_ms_(timeout_ms) {
    // curl_slist_append copies the text, so the temporary string may go.
    if (!token_.empty()) headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token_).c_str());
    headers_ = curl_slist_append(headers_, "Accept: application/json");
}

station_http::~station_http() {
    // The handle refers to the header list, so it is released first.
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(headers_);
}

// "a b/c" becomes "a%20b%2Fc". Without a handle the text comes back unchanged, and get fails for
// the same reason.
std::string station_http::escape(const std::string& text) {
    CURL* curl = static_cast<CURL*>(curl_);
    if (curl == nullptr) return text;
    char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) return text;
    std::string out = escaped;
    curl_free(escaped);
    return out;
}

bool station_http::get(const std::string& url, http_reply& reply, std::string& problem) {
    CURL* curl = static_cast<CURL*>(curl_);
    if (curl == nullptr) {
        problem = "libcurl could not start";
        return false;
    }
    reply = http_reply{};
    body_sink sink{&reply.body};
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);   // no SIGALRM in a threaded program
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms_);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms_);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(curl);
    // The buffer is on this call's stack while the handle lives on, so curl must forget it before
    // the return.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // Comes before the test of code, whose write error would hide the real reason.
    if (sink.too_large) {
        problem = "the reply is larger than " + std::to_string(http_body_limit >> 20) + " MiB";
        return false;
    }
    if (code != CURLE_OK) {
        problem = error[0] != '\0' ? error : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT) problem = "timed out: " + problem;
        return false;
    }
    // A 404 also ends in true, so the caller must look at status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the handle and is copied; it is null when the reply had no
    // Content-Type.
    if (type != nullptr) reply.content_type = type;
    return true;
}
