#include "web_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <shared_mutex>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "export_items.h"
#include "export_log.h"
#include "fleet_page.h"
#include "station.h"
#include "web_chart.h"
#include "web_pages.h"
#include "web_request.h"
#include "web_token.h"

using nlohmann::json;

bool address_is_loopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool parse_listen(const std::string& text, std::string& address, int& port) {
    std::string host, digits;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        digits = text.substr(close + 2);
        in6_addr v6{};
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
        digits = text.substr(colon + 1);
        in_addr v4{};
        if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
    }
    if (digits.empty() || digits.size() > 5) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    address = host;
    port = value;
    return true;
}

// ---- The connections' clock: a request's head must come in time. ----

namespace {

struct connection_record {
    int fd = -1;
    std::chrono::steady_clock::time_point since;
    bool in_request = false;   // its head has come; the answer is being made or sent
    bool dropped = false;
    unsigned requests = 0;
};

}  // namespace

struct web_server::state {
    station* folder = nullptr;
    web_options options;
    MHD_Daemon* daemon = nullptr;
    int bound_port = 0;
    bool loopback = true;
    std::mutex login_lock;
    bool login_spent = false;   // the login code was used

    std::mutex connections_lock;
    std::set<connection_record*> connections;
    std::atomic<bool> stopping{false};
    std::thread watchdog;
    std::mutex watchdog_lock;
    std::condition_variable watchdog_wake;
    // items.csv exports running: each is velk-export's writer with its
    // worker threads, so only a few at once.
    std::shared_ptr<std::atomic<int>> csv_running = std::make_shared<std::atomic<int>>(0);

    void watch_connections();
};

void web_server::state::watch_connections() {
    static const char timeout_answer[] =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n"
        "request took too long\n";
    std::unique_lock<std::mutex> hold(watchdog_lock);
    while (!stopping.load()) {
        watchdog_wake.wait_for(hold, std::chrono::milliseconds(200));
        const auto now = std::chrono::steady_clock::now();
        const auto limit = std::chrono::seconds(options.request_seconds);
        const std::lock_guard<std::mutex> guard(connections_lock);
        for (connection_record* record : connections) {
            if (record->in_request || record->dropped || now - record->since < limit) continue;
            // The library has written nothing on it since its last answer;
            // the fd stays open until the library's close notice, which
            // waits for this lock.
            if (record->requests == 0)
                (void)::send(record->fd, timeout_answer, sizeof timeout_answer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(record->fd, SHUT_RDWR);
            record->dropped = true;
        }
    }
}

namespace {

using server_state = web_server::state;

void notify_connection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto* st = static_cast<server_state*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* record = new connection_record;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        record->fd = info ? info->connect_fd : -1;
        record->since = std::chrono::steady_clock::now();
        *socket_context = record;
        const std::lock_guard<std::mutex> hold(st->connections_lock);
        st->connections.insert(record);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* record = static_cast<connection_record*>(*socket_context);
        if (!record) return;
        {
            const std::lock_guard<std::mutex> hold(st->connections_lock);
            st->connections.erase(record);
        }
        delete record;
        *socket_context = nullptr;
    }
}

connection_record* record_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<connection_record*>(info->socket_context) : nullptr;
}

void request_completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode) {
    auto* st = static_cast<server_state*>(cls);
    *con_cls = nullptr;
    if (connection_record* record = record_of(connection)) {
        const std::lock_guard<std::mutex> hold(st->connections_lock);
        record->in_request = false;
        ++record->requests;
        record->since = std::chrono::steady_clock::now();
    }
}

// The path and query stay as the client sent them: the router decodes
// each part once itself, so that "%2f" in a name is never a '/'.
size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// ---- Answers. ----

void add_common_headers(MHD_Response* response) {
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; img-src 'self'; script-src 'self'; style-src 'self'; "
                            "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
}

MHD_Result send_body(MHD_Connection* connection, unsigned status, const std::string& body, const char* type,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    add_common_headers(response);
    MHD_add_response_header(response, "Content-Type", type);
    for (const auto& [name, value] : headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// An error: the status and a short fixed text, never a path or a file's bytes.
MHD_Result send_error(MHD_Connection* connection, unsigned status, const std::string& reason,
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return send_body(connection, status, std::to_string(status) + " " + reason + "\n", "text/plain; charset=utf-8",
                     headers);
}

// JSON text of a value; a file name that is not UTF-8 has its bad bytes
// replaced (U+FFFD) rather than failing the answer.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

MHD_Result send_json(MHD_Connection* connection, const json& value) {
    return send_body(connection, 200, json_text(value) + "\n", "application/json");
}

// ---- Live: server-sent events. ----

struct live_stream {
    server_state* st = nullptr;
    std::shared_ptr<station_log> log;
    std::uint64_t seen = 0;
    bool first = true;
    std::string pending;
    std::size_t at = 0;
    std::chrono::steady_clock::time_point next_event{};   // paced: see live_pace
    ~live_stream() { --log->watchers; }
};

// The summary event of the log as it stands, made once per change however
// many pages follow the log.
std::string summary_event(station_log& log) {
    const std::lock_guard<std::mutex> made(log.summary_lock);
    const std::shared_lock<std::shared_mutex> hold(log.lock);
    const std::uint64_t generation = log.generation.load();
    if (log.summary_generation != generation) {
        log.summary_event = "event: summary\ndata: " + json_text(summary_json(log, &log.summary_reader)) + "\n\n";
        log.summary_generation = generation;
    }
    return log.summary_event;
}

// A beat every few seconds finds a page that has gone (and keeps proxies
// from closing a quiet stream).
constexpr int live_beat_ms = 5000;

// A stream sends the summary at most this often: a recording run changes the
// log with every line (dozens a second at 19200 baud) while the page shows
// counts that change with items; the event sent is the latest state, so the
// page stays within a second of the log at a fraction of the wake-ups.
constexpr std::chrono::milliseconds live_pace{250};

ssize_t read_live(void* cls, uint64_t, char* buffer, size_t max) {
    auto* live = static_cast<live_stream*>(cls);
    while (live->at >= live->pending.size()) {
        live->pending.clear();
        live->at = 0;
        if (live->st->stopping.load() || live->st->folder->stopping()) return MHD_CONTENT_READER_END_OF_STREAM;
        if (live->first) {
            live->first = false;
            live->seen = live->log->generation.load();
            live->pending = "retry: 1000\n" + summary_event(*live->log);
            live->next_event = std::chrono::steady_clock::now() + live_pace;
            break;
        }
        // At most one pace of sleep: a stopping server waits that long for it.
        const auto early = live->next_event - std::chrono::steady_clock::now();
        if (early > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(early);
        if (live->st->stopping.load() || live->st->folder->stopping()) return MHD_CONTENT_READER_END_OF_STREAM;
        const std::uint64_t now = live->st->folder->wait_for_change(*live->log, live->seen, live_beat_ms, &live->st->stopping);
        if (live->st->stopping.load() || live->st->folder->stopping()) return MHD_CONTENT_READER_END_OF_STREAM;
        if (now != live->seen) {
            live->seen = now;
            live->pending = summary_event(*live->log);
            live->next_event = std::chrono::steady_clock::now() + live_pace;
        } else {
            live->pending = ": beat\n\n";
        }
    }
    const std::size_t n = std::min(max, live->pending.size() - live->at);
    std::memcpy(buffer, live->pending.data() + live->at, n);
    live->at += n;
    return static_cast<ssize_t>(n);
}

void free_live(void* cls) { delete static_cast<live_stream*>(cls); }

// ---- items.csv: velk-export's own writer on a thread, into a pipe. ----

MHD_Result send_csv(server_state* st, MHD_Connection* connection, const std::string& name, bool head_only) {
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Disposition", "attachment; filename=\"" + percent_encode(name) + ".csv\""}};
    if (head_only) return send_body(connection, 200, "", "text/csv; charset=utf-8", headers);
    constexpr int csv_most = 4;
    if (st->csv_running->fetch_add(1) >= csv_most) {
        --*st->csv_running;
        return send_error(connection, 503, "busy: try again", {{"Retry-After", "5"}});
    }
    // Counted down when the export's thread ends, on every way out.
    struct csv_slot {
        std::shared_ptr<std::atomic<int>> running;
        ~csv_slot() {
            if (running) --*running;
        }
    };
    auto slot = std::make_shared<csv_slot>();
    slot->running = st->csv_running;
    const int fd = st->folder->open_file(name);
    if (fd < 0) return send_error(connection, 404, "no such log");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ::close(fd);
        return send_error(connection, 503, "busy");
    }
    MHD_Response* response = MHD_create_response_from_pipe(pipe_fds[0]);
    if (!response) {
        ::close(fd);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return MHD_NO;
    }
    const unsigned threads = st->options.csv_threads;
    std::thread([fd, out_fd = pipe_fds[1], name, threads, slot] {
        export_log log;
        log.path = name;
        log.file = ::fdopen(fd, "r");
        std::FILE* out = ::fdopen(out_fd, "w");
        if (log.file && out) {
            std::string problem;
            // A client that goes away ends the writing with a write error.
            export_items(log, out, threads, problem);
        }
        item_list_free(&log.head);
        if (log.file) std::fclose(log.file); else ::close(fd);
        if (out) std::fclose(out); else ::close(out_fd);
    }).detach();
    add_common_headers(response);
    MHD_add_response_header(response, "Content-Type", "text/csv; charset=utf-8");
    for (const auto& [header, value] : headers) MHD_add_response_header(response, header.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, 200, response);
    MHD_destroy_response(response);
    return queued;
}

// ---- The routes. ----

// The bytes a chart is drawn from: the same name, first bytes and size.
std::string chart_key(const station_log& log) {
    return log.name + '\n' + log.index.head_hash() + '\n' + std::to_string(log.index.size());
}

int rate_for(const server_state* st, const web_route& route) {
    return route.rate > 0 ? route.rate : st->options.sample_rate;
}

MHD_Result answer(server_state* st, MHD_Connection* connection, const web_route& route, bool head_only) {
    station& folder = *st->folder;
    switch (route.kind) {
    case web_route_kind::refused:
        if (route.status == 405)
            return send_error(connection, 405, route.reason, {{"Allow", "GET, HEAD"}});
        return send_error(connection, static_cast<unsigned>(route.status), route.reason);
    case web_route_kind::script:
        return send_body(connection, 200, web_script, "text/javascript; charset=utf-8");
    case web_route_kind::style:
        return send_body(connection, 200, web_style, "text/css; charset=utf-8");
    case web_route_kind::login: {
        if (st->options.token.empty()) return send_body(connection, 303, "", "text/plain", {{"Location", "/"}});
        {
            // The code works once: the printed link opens nothing after that.
            const std::lock_guard<std::mutex> hold(st->login_lock);
            if (st->login_spent || st->options.login_code.empty() || !token_matches(route.login_code, st->options.login_code))
                return send_error(connection, 403, "this login link is wrong or was used; velk-web prints a new one when it starts");
            st->login_spent = true;
        }
        return send_body(connection, 303, "", "text/plain",
                         {{"Location", "/"},
                          {"Set-Cookie", std::string(web_token_cookie) + "=" + st->options.token +
                                             "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000"}});
    }
    case web_route_kind::start_page:
    case web_route_kind::api_logs: {
        std::vector<json> logs;
        for (const std::string& name : folder.list()) {
            std::shared_ptr<station_log> log = folder.log(name);
            if (!log) continue;
            const std::shared_lock<std::shared_mutex> hold(log->lock);
            logs.push_back(log_listing_json(*log));
        }
        if (route.kind == web_route_kind::start_page)
            return send_body(connection, 200,
                             start_page_html(folder.name(), logs, !st->options.fleet_database.empty()),
                             "text/html; charset=utf-8");
        json listing = json::object();
        listing["station"] = folder.name();
        listing["logs"] = logs;
        return send_json(connection, listing);
    }
    case web_route_kind::fleet_page:
    case web_route_kind::api_fleet: {
        if (st->options.fleet_database.empty()) return send_error(connection, 404, "no fleet database given");
        std::vector<fleet_station_summary> stations;
        std::string problem;
        if (!fleet_page_read(st->options.fleet_database, stations, problem)) {
            std::fprintf(stderr, "velk-web: the fleet database: %s\n", problem.c_str());
            return send_error(connection, 503, "the fleet database cannot be read");
        }
        if (route.kind == web_route_kind::api_fleet)
            return send_body(connection, 200, fleet_page_json(stations) + "\n", "application/json");
        return send_body(connection, 200, fleet_page_html(stations), "text/html; charset=utf-8");
    }
    default: break;
    }

    std::shared_ptr<station_log> log = folder.log(route.log);
    if (!log) return send_error(connection, 404, "no such log");

    switch (route.kind) {
    case web_route_kind::api_summary: {
        const std::shared_lock<std::shared_mutex> hold(log->lock);
        return send_json(connection, summary_json(*log));
    }
    case web_route_kind::api_items: {
        const std::shared_lock<std::shared_mutex> hold(log->lock);
        json body = json::object();
        body["name"] = log->name;
        body["size"] = log->index.size();
        body["head_hash"] = log->index.head_hash();
        body["items"] = log->index.items();
        body["from"] = route.from;
        json rows;
        if (!item_rows(*log, static_cast<std::size_t>(route.from), static_cast<std::size_t>(route.count), rows))
            return send_error(connection, 500, "cannot read the log");
        body["rows"] = std::move(rows);
        return send_json(connection, body);
    }
    case web_route_kind::items_csv:
        return send_csv(st, connection, log->name, head_only);
    case web_route_kind::api_live: {
        if (head_only) return send_body(connection, 200, "", "text/event-stream");
        auto* live = new live_stream;
        live->st = st;
        live->log = log;
        ++log->watchers;
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_live, live, free_live);
        if (!response) {
            delete live;
            return MHD_NO;
        }
        add_common_headers(response);
        MHD_add_response_header(response, "Content-Type", "text/event-stream");
        MHD_add_response_header(response, "X-Accel-Buffering", "no");
        const MHD_Result queued = MHD_queue_response(connection, 200, response);
        MHD_destroy_response(response);
        return queued;
    }
    case web_route_kind::chart_png: {
        chart_request request;
        request.item = static_cast<std::size_t>(route.item);
        request.after = static_cast<std::size_t>(route.after);
        request.after_page = route.after_page;
        request.carry_given = route.carry_given;
        request.carry = route.carry;
        request.page = route.page;
        request.adapter = route.adapter;
        request.sample_rate = rate_for(st, route);
        chart_result result;
        {
            const std::shared_lock<std::shared_mutex> hold(log->lock);
            const std::size_t count = log->index.items();
            if (request.item > count) return send_error(connection, 404, "no such item");
            if (request.after > count) return send_error(connection, 400, "no such item to come from");
            const std::vector<chart_item> items = chart_items_for(log->index, request);
            if (!render_chart(log->fd, items, log->name, count, request, result, chart_key(*log)))
                return send_error(connection, 422, "cannot draw this item");
        }
        if (!result.page_found) return send_error(connection, 404, "no such page");
        return send_body(connection, 200, result.png, "image/png");
    }
    case web_route_kind::log_page: {
        const std::shared_lock<std::shared_mutex> hold(log->lock);
        const station_index& index = log->index;
        log_page_view view;
        view.adapter = route.adapter;
        view.after = static_cast<std::size_t>(route.after);
        view.after_page = route.after_page;
        view.carry_given = route.carry_given;
        view.carry = route.carry;
        view.page = route.page;
        if (index.items() > 0) {
            view.item = route.item > 0 ? static_cast<std::size_t>(route.item) : 1;
            if (view.item > index.items()) return send_error(connection, 404, "no such item");
            if (view.after > index.items()) view.after = 0;
            chart_request request;
            request.item = view.item;
            request.after = view.after;
            request.after_page = view.after_page;
            request.carry_given = view.carry_given;
            request.carry = view.carry;
            request.page = view.page;
            request.adapter = view.adapter;
            request.sample_rate = rate_for(st, route);
            request.encode = false;
            chart_result result;
            if (!render_chart(log->fd, chart_items_for(index, request), log->name, index.items(), request, result,
                              chart_key(*log)))
                view.chart_problem = result.problem;
            view.pages = std::max(1, result.pages);
            if (view.chart_problem.empty() && !result.page_found) return send_error(connection, 404, "no such page");
            view.chart_shown = result.page_found;
            view.carry_after = result.carry_after;
            view.next_real = next_real_item(index, view.item);
            view.prev_real = previous_real_item(index, view.item);
            view.rows_from = route.from_given ? static_cast<std::size_t>(route.from)
                                              : (view.item - 1) / log_page_rows * log_page_rows + 1;
            if (view.rows_from > index.items()) view.rows_from = 1;
        }
        return send_body(connection, 200, log_page_html(folder.name(), *log, view), "text/html; charset=utf-8");
    }
    default:
        return send_error(connection, 404, "not found");
    }
}

MHD_Result collect_query(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* pairs = static_cast<query_pairs*>(cls);
    if (pairs->size() >= 64) return MHD_NO;
    pairs->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// On loopback the Host header must name the loopback too, so that a web
// page elsewhere cannot reach the server through a name it points at
// 127.0.0.1 (DNS rebinding).
bool host_is_loopback(const char* host) {
    if (!host) return false;
    std::string name = host;
    if (!name.empty() && name[0] == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos) return false;
        name = name.substr(1, close - 1);
    } else if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
        name = name.substr(0, colon);
    }
    return name == "localhost" || address_is_loopback(name);
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* upload_data_size, void** con_cls) {
    auto* st = static_cast<server_state*>(cls);
    static int started_marker;
    const std::vector<std::pair<std::string, std::string>> close_after = {{"Connection", "close"}};
    if (*con_cls == nullptr) {
        // The head has come: the connection's clock stops for this request.
        *con_cls = &started_marker;
        if (connection_record* record = record_of(connection)) {
            const std::lock_guard<std::mutex> hold(st->connections_lock);
            record->in_request = true;
        }
        // A request with a body is refused before any of it is read (and
        // the connection closed, as its body is left unread).
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        if ((length && std::strcmp(length, "0") != 0) ||
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding")) {
            if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
                return send_error(connection, 405, "only GET and HEAD", {{"Allow", "GET, HEAD"}, {"Connection", "close"}});
            return send_error(connection, 413, "no request body is taken", close_after);
        }
        // The answer comes on the next call, once the library has the whole
        // request: the connection then stays open for the next one.
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        *upload_data_size = 0;
        return send_error(connection, 413, "no request body is taken", close_after);
    }
    if (static_cast<unsigned>(MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr)) >
        st->options.header_limit)
        return send_error(connection, 431, "too many header fields", close_after);

    if (st->loopback) {
        if (!host_is_loopback(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host")))
            return send_error(connection, 403, "host not allowed", close_after);
    }

    query_pairs query;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect_query, &query);
    const web_route route = route_request(method, url, query);

    // Beyond the loopback everything but the login link needs the token.
    if (!st->options.token.empty() && route.kind != web_route_kind::login) {
        const std::string presented =
            presented_token(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization"),
                            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Cookie"));
        if (!token_matches(presented, st->options.token))
            return send_error(connection, 401, "token required", {{"WWW-Authenticate", "Bearer realm=\"velk-web\""}});
    }
    try {
        return answer(st, connection, route, std::strcmp(method, "HEAD") == 0);
    } catch (const std::exception&) {
        // Out of memory, most likely: this request fails, the server goes on.
        return send_error(connection, 500, "cannot answer now");
    }
}

}  // namespace

web_server::web_server() = default;
web_server::~web_server() { stop(); }

bool web_server::start(station& folder, const web_options& options, std::string& problem) {
    state_ = std::make_unique<state>();
    state* st = state_.get();
    st->folder = &folder;
    st->options = options;
    st->loopback = address_is_loopback(options.address);
    if (!st->loopback && options.token.size() != web_token_length) {
        problem = "beyond the loopback a token is needed";
        return false;
    }

    sockaddr_storage address{};
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                     MHD_USE_ERROR_LOG;
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&address);
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(options.port));
    } else if (::inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(options.port));
        flags |= MHD_USE_IPv6;
    } else {
        problem = options.address + ": not an IP address";
        return false;
    }

    st->daemon = MHD_start_daemon(
        flags, static_cast<std::uint16_t>(options.port), nullptr, nullptr, handle, st,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.connection_limit),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(options.connection_memory),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.idle_seconds),
        MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(1024 * 1024),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 64u,
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_UNESCAPE_CALLBACK, keep_escapes, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, notify_connection, st,
        MHD_OPTION_NOTIFY_COMPLETED, request_completed, st,
        MHD_OPTION_END);
    if (!st->daemon) {
        problem = "cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " +
                  std::strerror(errno ? errno : EADDRINUSE);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(st->daemon, MHD_DAEMON_INFO_BIND_PORT);
    st->bound_port = info ? info->port : options.port;
    st->watchdog = std::thread([st] { st->watch_connections(); });
    return true;
}

int web_server::port() const { return state_ ? state_->bound_port : 0; }

void web_server::stop() {
    if (!state_) return;
    state_->stopping = true;
    state_->folder->wake_all();
    {
        const std::lock_guard<std::mutex> hold(state_->watchdog_lock);
    }
    state_->watchdog_wake.notify_all();
    if (state_->watchdog.joinable()) state_->watchdog.join();
    if (state_->daemon) MHD_stop_daemon(state_->daemon);
    state_.reset();
}
