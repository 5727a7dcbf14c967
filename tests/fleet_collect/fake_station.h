// A station as velk-fleet collect sees it, for the collector's tests: the
// log files of a folder served on a loopback port in velk-web's JSON, with
// the rows `velk-export items` gives for each file as it is at the moment
// of the request. It can ask for a token, stop after some item pages (as a
// station switched off half-way), and have its replies bent by a hook to
// stand for a station that answers junk or not at all.
#pragma once

#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fleet_collect/items_csv.h"
#include "fleet_collect/loopback_server.h"

// Answers HTTP requests about the log files of one folder. loopback_server calls answer() with the
// head of each request; answer() notes the request line, then checks the token, the page limit and
// the hook in that order before it builds a reply of its own. The log list and the item pages both
// take their data from read_log(), which keeps a snapshot of each file until the file's stamp
// changes. Connections are served on threads of their own, so the request lines and the snapshots
// are guarded by mutex_ and the page count is atomic.
class fake_station {
public:
    struct options {
        std::string token;            // empty: none asked for
        // With 2, item pages 1 and 2 are answered and the third request closes the listener; with
        // 0 the first one does.
        int stop_after_pages = -1;    // item pages answered before the station stops (-1: never)
        // Replaces the reply to a request (its path and query) when it gives one:
        // a whole HTTP reply, "" to close without one, nullopt to hold.
        std::function<std::optional<std::optional<std::string>>(const std::string& target, int page)> bend;
    };

    // server_ starts accepting inside its own constructor, so everything answer() touches must be
    // built before it; the order of the members below ensures that, not the order written here.
    fake_station(std::filesystem::path folder, options o)
        : folder_(std::move(folder)), options_(std::move(o)),
          server_([this](const std::string& request) { return answer(request); }) {}

    std::string url() const { return server_.url(); }
    // Counts the item page requests that got past the token check, also those that met the stop or
    // the hook: after a stop at 2 pages it is at least 3.
    int item_pages() const { return pages_; }
    // The request lines received, in order ("GET /api/logs HTTP/1.1").
    std::vector<std::string> request_lines() const {
        // The copy is made under the lock because connection threads may be appending.
        std::lock_guard<std::mutex> lock(mutex_);
        return request_lines_;
    }

private:
    // Turns "%20" into a blank. A '%' with fewer than two characters after it is kept as it
    // stands, and so is '+'.
    static std::string percent_decoded(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    // The first pair with the key wins. The "=" is part of the match, so "count" does not pick up
    // "counter=5". The value is returned without percent-decoding, and an empty one ("from=") is
    // returned empty rather than as the fallback.
    static std::string query_value(const std::string& query, const std::string& key, const std::string& fallback) {
        std::istringstream in(query);
        std::string pair;
        while (std::getline(in, pair, '&'))
            if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
        return fallback;
    }

    // SHA-256 of the first 4096 bytes in lower-case hex. Appending to a log that already has 4096
    // bytes leaves the hash as it was, while a shorter log gets a new one as it grows.
    static std::string head_hash(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Cut to the bytes really read, otherwise the zero padding of a short file would be hashed
        // too.
        head.resize(static_cast<std::size_t>(in.gcount()));
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(head.data()), head.size(), digest);
        std::string hex;
        char two[3];
        for (const unsigned char b : digest) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }

    // A snapshot of one log, not changed once it is in the cache, so several requests can share
    // it.
    struct log_state {
        std::uint64_t size;
        std::string hash;
        std::vector<csv_row> rows;
        std::string modified;
    };

    // The log as it is now; its rows are made again only when its size or
    // time changed since the last request.
    std::shared_ptr<const log_state> read_log(const std::string& name) {
        const std::string path = (folder_ / name).string();
        struct stat st {};
        ::stat(path.c_str(), &st);
        // The inode is part of the stamp so that a file put in place of another with the same size
        // and time is still noticed.
        const auto stamp = std::make_tuple(static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                           static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ino));
        {
            // The lock covers the lookup only, so a running velk-export does not hold up other
            // requests. Two requests may then make the same snapshot at once; the later one to
            // finish stays in the cache.
            std::lock_guard<std::mutex> lock(mutex_);
            const auto known = cache_.find(name);
            if (known != cache_.end() && known->second.first == stamp) return known->second.second;
        }
        // The stamp was taken before the contents are read: if the log grows in between, the next
        // request sees another size and makes the snapshot again.
        auto made = std::make_shared<log_state>();
        log_state& s = *made;
        s.size = static_cast<std::uint64_t>(st.st_size);
        s.hash = head_hash(path);
        s.rows = export_items_rows(path);
        char text[32];
        std::tm tm{};
        gmtime_r(&st.st_mtime, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        s.modified = text;
        std::lock_guard<std::mutex> lock(mutex_);
        cache_[name] = {stamp, made};
        return made;
    }

    // An empty field becomes null, kind and label stay text even when they look like numbers, and
    // the rest become integers. The row must have a field for each name in items_csv_columns, as
    // the two are walked by the same index.
    static nlohmann::json row_json(const csv_row& row) {
        nlohmann::json out = nlohmann::json::object();
        for (std::size_t i = 0; i < items_csv_columns.size(); ++i) {
            const std::string& field = row[i];
            const std::string& column = items_csv_columns[i];
            if (field.empty()) out[column] = nullptr;
            else if (column == "kind" || column == "label") out[column] = field;
            else out[column] = std::stoll(field);
        }
        return out;
    }

    static std::string json_reply(const nlohmann::json& body) {
        return loopback_server::reply(200, "application/json; charset=utf-8", body.dump());
    }

    // The result follows loopback_server's handler: bytes to send, an empty string to close
    // without a reply, nullopt to hold the connection.
    std::optional<std::string> answer(const std::string& request) {
        const std::string line = request.substr(0, request.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            request_lines_.push_back(line);
        }
        const std::size_t first_blank = line.find(' ');
        // For "GET /api/logs HTTP/1.1" the blanks are at 3 and 13, which gives 9 characters from
        // position 4: "/api/logs".
        const std::string target = line.substr(first_blank + 1, line.rfind(' ') - first_blank - 1);
        if (!options_.token.empty() &&
            request.find("\r\nAuthorization: Bearer " + options_.token + "\r\n") == std::string::npos)
            return loopback_server::reply(401, "text/plain", "a token is needed\n");

        const std::size_t question = target.find('?');
        const std::string path = target.substr(0, question);
        const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
        // The length test keeps out "/api/logs/items": its 15 characters match both the prefix and
        // the suffix, but only by sharing a slash.
        const bool item_page = path.size() > 15 && path.rfind("/api/logs/", 0) == 0 &&
                               path.compare(path.size() - 6, 6, "/items") == 0;
        // Pages count from 1 over all logs together; other requests get 0, which is how the hook
        // tells them apart.
        const int page = item_page ? ++pages_ : 0;
        if (item_page && options_.stop_after_pages >= 0 && page > options_.stop_after_pages) {
            server_.close_listener();
            return std::string();
        }
        if (options_.bend) {
            // The outer optional says whether the hook steps in, the inner one is what to answer,
            // so a hook can ask for a hold.
            if (auto bent = options_.bend(target, page)) return *bent;
        }

        if (path == "/api/logs") {
            nlohmann::json logs = nlohmann::json::array();
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder_))
                if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
            // A directory is iterated in no particular order; sorting gives the same list each
            // time.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                const log_state& s = *read_log(name);
                logs.push_back({{"name", name}, {"size", s.size}, {"items", s.rows.size()}, {"head_hash", s.hash},
                                {"modified", s.modified}});
            }
            return json_reply({{"station", folder_.filename().string()}, {"logs", logs}});
        }
        if (item_page) {
            // 16 is the prefix's 10 characters plus the 6 of "/items": a path of 21 characters
            // such as "/api/logs/a.log/items" leaves 5, "a.log".
            const std::string name = percent_decoded(path.substr(10, path.size() - 16));
            if (!std::filesystem::is_regular_file(folder_ / name))
                return loopback_server::reply(404, "text/plain", "no such log\n");
            // Held until the reply is built, since another request may replace the cache entry
            // meanwhile.
            const std::shared_ptr<const log_state> state = read_log(name);
            const log_state& s = *state;
            const std::uint64_t from = std::stoull(query_value(query, "from", "1"));
            const std::uint64_t count = std::min<std::uint64_t>(std::stoull(query_value(query, "count", "100")), 1000);
            nlohmann::json rows = nlohmann::json::array();
            // Item numbers start at 1, vector indexes at 0. From 101 with a count of 100 in a log
            // of 150 items, this gives the 50 rows 101 to 150; a start past the end gives an empty
            // list.
            for (std::uint64_t n = from; n < from + count && n <= s.rows.size(); ++n)
                rows.push_back(row_json(s.rows[n - 1]));
            return json_reply({{"name", name}, {"size", s.size}, {"head_hash", s.hash}, {"items", s.rows.size()},
                               {"from", from}, {"rows", rows}});
        }
        return loopback_server::reply(404, "text/plain", "not found\n");
    }

    std::filesystem::path folder_;
    options options_;
    mutable std::mutex mutex_;
    std::vector<std::string> request_lines_;
    // By file name, the stamp and the snapshot made for it; a changed file replaces its entry.
    std::map<std::string, std::pair<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>,
                                    std::shared_ptr<const log_state>>>
        cache_;
    std::atomic<int> pages_{0};
    loopback_server server_;   // last: it stops before the rest goes
};
