// velk-web benchmark, each figure with its goal and a peer measured in the
// same run:
// 1. A chart page served as PNG (render and encode of one VGA page): the
//    median request over every page of 40 items, each asked for once over a
//    kept-alive connection as the page before leads to it with M or F,
//    against velk-export charts writing the same pages (its time per page).
// 2. The 1 GiB simulator log (2.57 M items): velk-web's index of it against
//    velk-export summary (the same index engine in a program of its own);
//    then the items page deep in the log and the items as JSON, medians.
// 3. 1 MB appended to that log, 9 times after a pause each: the CPU time
//    velk-web spends until its live stream counts the new items (the first
//    append after the whole scan, and the median of the others), against
//    the index engine appending the same bytes to a log of this process
//    after the same pause; beside it the engine building that 1 MB alone,
//    back to back (VELK_BENCH_APPEND_BYTES changes the size,
//    VELK_BENCH_APPEND_ROUNDS the count).
// 4. 50 clients for VELK_BENCH_SECONDS (default 30) while velk records a
//    counter at 19200 baud over a pseudo-terminal: 25 hold the live event
//    stream, 25 poll the summary each second (VELK_BENCH_STREAMS and
//    VELK_BENCH_POLLERS change the mix). Lines lost by the recording
//    and velk-web's CPU share (all its threads), beside velk's own.
//
// Arguments name the parts to run: charts, big, clients (default: all).
// The logs are kept in VELK_BENCH_DIR (default /tmp/velk-bench-web);
// VELK_BENCH_LOG_BYTES changes the big log's size.
#include <curl/curl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_report.h"
#include "graphics/png_reader.h"
#include "plot/log_index.h"
#include "web_fixture.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

const std::string bin = VELK_BUILD_DIR;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "web bench: %s\n", why.c_str());
    std::exit(1);
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double seconds_of_command(const std::string& command) {
    const auto start = clock_type::now();
    if (std::system(command.c_str()) != 0) fail("failed: " + command);
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

long long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CPU seconds of a process, every thread counted, those ended too.
double cpu_seconds(pid_t pid) {
    std::string text = file_bytes("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same in nanoseconds from the scheduler, summed over the threads that
// run now: fine enough for work of a millisecond.
double running_threads_cpu_seconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        unsigned long long ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        total += static_cast<double>(ns) * 1e-9;
    }
    return total;
}

size_t append_to_string(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct http_client {
    CURL* easy = curl_easy_init();
    std::string body;
    http_client() {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_to_string);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    }
    ~http_client() { curl_easy_cleanup(easy); }
    // The body of a GET over the kept-alive connection; fails on a status
    // other than 200.
    const std::string& get(const std::string& url) {
        body.clear();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        const CURLcode done = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (done != CURLE_OK || status != 200) fail("GET " + url + ": " + curl_easy_strerror(done) + ", status " + std::to_string(status));
        return body;
    }
};

long long json_number(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\"\\s*:\\s*(\\d+)"))) return -1;
    return std::stoll(m[1]);
}

// ---- 1. charts ----

void bench_charts(const fs::path& dir) {
    const fs::path station = dir / "charts";
    fs::create_directories(station);
    const std::string log = (station / "charts.log").string();
    if (file_size(log) <= 0) seconds_of_command(bin + "/velk-sim --quiet --seed 11 --items 200 --file " + log);
    const int items = 40;
    const std::string out = (dir / "charts-out").string();
    // Run in the station folder: the caption names the log as given.
    const std::string exporting = "cd " + station.string() + " && " + bin + "/velk-export charts charts.log --kind a --count " +
                                  std::to_string(items) + " --adapter vga --out " + out + " 2>/dev/null";
    std::vector<double> export_runs;
    for (int run = 0; run < 5; ++run) {
        fs::remove_all(out);
        export_runs.push_back(seconds_of_command(exporting));
    }
    std::vector<std::pair<int, int>> pages;   // item, page
    for (const auto& f : fs::directory_iterator(out)) {
        int item = 0, page = 0;
        if (std::sscanf(f.path().filename().c_str(), "item-%d-page-%d.png", &item, &page) == 2) pages.emplace_back(item, page);
    }
    std::sort(pages.begin(), pages.end());
    const double export_page = median(export_runs) / static_cast<double>(pages.size());

    web_process server({station.string(), "--listen", "127.0.0.1:0"});
    if (server.port() <= 0) fail("velk-web did not start: " + server.output());
    http_client client;
    client.get(server.url() + "/api/logs/charts.log/summary");   // indexed before the timing
    std::vector<double> served;
    std::size_t bytes = 0, same_pictures = 0;
    std::string differing;   // item/page
    // velk-export drew items 1.. through all their pages, as M and then F
    // step through them: each page is the one the page before links to,
    // and its chart the one that page shows (the pages are not timed).
    std::string html = client.get(server.url() + "/logs/charts.log");
    for (std::size_t at = 0; at < pages.size(); ++at) {
        const auto [item, page] = pages[at];
        const std::string path = attribute_in_page(html, "img", "chart", "src");
        std::smatch m;
        if (!std::regex_search(path, m, std::regex(R"(/items/(\d+)\.png\?.*\bpage=(\d+))")) ||
            std::stoi(m[1]) != item || std::stoi(m[2]) != page)
            fail("the steps lead to the chart " + path + ", not item " + std::to_string(item) + " page " +
                 std::to_string(page));
        const auto start = clock_type::now();
        const std::string& png = client.get(server.url() + path);
        served.push_back(seconds_since(start));
        if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) fail("not a PNG: " + path);
        bytes += png.size();
        // The same picture as velk-export drew (the bytes may differ with
        // the encoder's settings).
        char name[64];
        std::snprintf(name, sizeof name, "/item-%07d-page-%02d.png", item, page);
        const std::string served_path = (dir / "served.png").string();
        { std::ofstream(served_path, std::ios::binary) << png; }
        const png_readback a = read_palette_png(served_path.c_str()), b = read_palette_png((out + name).c_str());
        if (a.ok && b.ok && a.palette == b.palette && a.pixels == b.pixels) ++same_pictures;
        else if (differing.size() < 80) differing += " " + std::to_string(item) + "/" + std::to_string(page);
        if (at + 1 < pages.size()) {
            const bool more = pages[at + 1].first == item;
            const std::string next = attribute_in_page(html, "a", more ? "next-page" : "next", "href");
            if (next.empty()) fail("no " + std::string(more ? "M" : "F") + " link on item " + std::to_string(item));
            html = client.get(server.url() + next);
        }
    }
    const double web = median(served);
    std::printf("chart PNG, one VGA page (%zu pages of %d items, %.1f KiB on average):\n", pages.size(), items,
                static_cast<double>(bytes) / static_cast<double>(pages.size()) / 1024);
    std::printf("  velk-web, median request             %7.2f ms   goal 2 ms, limit 5 ms: %.2f of the goal\n",
                web * 1e3, web * 1e3 / 2);
    std::printf("  velk-export charts, per page          %7.2f ms   (median of 5 runs, its PDF included)\n", export_page * 1e3);
    std::printf("  ratio velk-web / velk-export          %7.2f\n", web / export_page);
    std::printf("  pictures equal to velk-export's       %zu of %zu%s%s\n", same_pictures, pages.size(),
                differing.empty() ? "" : "; differ (item/page):", differing.c_str());
    const std::string web_ms = bench_figure("%.2f ms", web * 1e3), export_ms = bench_figure("%.2f ms", export_page * 1e3),
                      chart_ratio = bench_figure("%.2f x", web / export_page);
    bench_goal_row("web", "a chart PNG served, median request, vs velk-export per page", web_ms, export_ms, chart_ratio,
                   "5 ms", web * 1e3 <= 5);
    bench_goal_row("web", "the same against the aim", web_ms, export_ms, chart_ratio, "2 ms", web * 1e3 <= 2);
}

// ---- 2. and 3. the big log ----

struct live_counter {
    std::string text;
    long long items = -1;
    long events = 0;
};

size_t take_events(char* data, size_t size, size_t count, void* target) {
    auto* live = static_cast<live_counter*>(target);
    for (std::size_t i = 0; i < size * count; ++i)
        if (data[i] != '\r') live->text += data[i];
    // The newest whole event's item count.
    for (std::size_t end; (end = live->text.find("\n\n")) != std::string::npos; live->text.erase(0, end + 2)) {
        const long long items = json_number(live->text.substr(0, end), "items");
        if (items >= 0) live->items = items, ++live->events;
    }
    return size * count;
}

// Appends the file `from` to `to` in one write by another process (dd), as
// velk's recording appends to the log that velk-web reads: the new bytes
// then lie in the file cache as another process left them, for velk-web
// and for this process's engine alike. (Spawned, not forked, so that this
// process's memory is not made copy-on-write for the engine's run after.)
void append_by_another_process(const std::string& from, const std::string& to, long long bytes) {
    std::vector<std::string> words = {"dd", "if=" + from, "of=" + to, "oflag=append", "conv=notrunc",
                                      "bs=" + std::to_string(bytes), "count=1", "iflag=fullblock", "status=none"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int status = 0;
    if (::posix_spawnp(&child, "dd", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("dd could not append " + from + " to " + to);
}

// A log's live stream, held open as a page holds it: one connection, and so
// one of velk-web's connection threads, for every append.
struct live_stream_client {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    live_counter live;
    int running = 1;
    explicit live_stream_client(const std::string& url) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_events);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &live);
        curl_multi_add_handle(multi, easy);
    }
    ~live_stream_client() {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
    // Reads the stream until an event counts `wanted` items or more; false
    // when none does within the limit or the stream ends.
    bool until(long long wanted, double limit_seconds) {
        const auto start = clock_type::now();
        while (running && seconds_since(start) < limit_seconds) {
            curl_multi_perform(multi, &running);
            if (live.items >= wanted) return true;
            curl_multi_poll(multi, nullptr, 0, 1, nullptr);
        }
        return live.items >= wanted;
    }
};

void bench_big_log(const fs::path& dir) {
    long long bytes = 1LL << 30;
    if (const char* b = std::getenv("VELK_BENCH_LOG_BYTES")) bytes = std::atoll(b);
    const fs::path station = dir / "big";
    fs::create_directories(station);
    const std::string log = (station / "big.log").string(), kept = (dir / "big.log.whole").string();
    // The log of the run before grew by the appended megabyte: made again
    // from the kept copy.
    if (file_size(kept) < bytes) {
        std::printf("making %s with velk-sim ...\n", kept.c_str());
        std::fflush(stdout);
        seconds_of_command(bin + "/velk-sim --quiet --seed 7 --items 100000000 --bytes " + std::to_string(bytes) +
                           " --file " + kept);
    }
    fs::remove(log);
    fs::copy_file(kept, log);
    const double mib = static_cast<double>(file_size(log)) / (1 << 20);

    seconds_of_command("cat " + log + " >/dev/null");   // warm cache
    std::vector<double> summaries;
    for (int run = 0; run < 3; ++run) summaries.push_back(seconds_of_command(bin + "/velk-export summary " + log + " >" + (dir / "summary.txt").string()));
    std::smatch m;
    const std::string summary = file_bytes((dir / "summary.txt").string());
    if (!std::regex_search(summary, m, std::regex(R"(Total items logged:\s*(\d+))"))) fail("no summary: " + summary);
    const long long items = std::stoll(m[1]);

    const auto started = clock_type::now();
    web_process server({station.string(), "--listen", "127.0.0.1:0"});
    if (server.port() <= 0) fail("velk-web did not start: " + server.output());
    http_client client;
    const std::string api = server.url() + "/api/logs/big.log";
    while (json_number(client.get(api + "/summary"), "items") < items) {
        if (seconds_since(started) > 300) fail("velk-web did not index the big log within 300 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double indexed = seconds_since(started);
    std::printf("the %.0f MiB log, %lld items:\n", mib, items);
    std::printf("  velk-web indexed it in                %7.3f s   (start included)\n", indexed);
    std::printf("  velk-export summary                   %7.3f s   (median of 3)  ratio %.2f\n", median(summaries),
                indexed / median(summaries));

    std::vector<double> page_times, json_times;
    std::size_t page_bytes = 0;
    for (int run = 0; run < 15; ++run) {
        const long long item = items / 15 * run + 1 + run * 7919 % 1000;
        auto start = clock_type::now();
        page_bytes = client.get(server.url() + "/logs/big.log?item=" + std::to_string(item)).size();
        page_times.push_back(seconds_since(start));
        start = clock_type::now();
        client.get(api + "/items?from=" + std::to_string(item) + "&count=100");
        json_times.push_back(seconds_since(start));
    }
    std::printf("  items page (/logs/big.log?item=N)     %7.2f ms   goal 100 ms: %.3f of it (%zu bytes)\n",
                median(page_times) * 1e3, median(page_times) * 10, page_bytes);
    std::printf("  items as JSON, 100 rows               %7.2f ms   goal 100 ms: %.3f of it\n", median(json_times) * 1e3,
                median(json_times) * 10);
    bench_goal_row("web", "the items page of the 1 GiB log once indexed, median, vs its index by velk-export summary",
                   bench_figure("%.2f ms", median(page_times) * 1e3), bench_figure("%.0f ms", median(summaries) * 1e3),
                   bench_figure("%.4f x", median(page_times) / median(summaries)), "100 ms", median(page_times) <= 0.1);

    // 3. One megabyte more, as a recording run's next items.
    const std::string more = (dir / "more.log").string();
    const char* append_env = std::getenv("VELK_BENCH_APPEND_BYTES");
    const std::string append_bytes = append_env && *append_env ? append_env : "1000000";
    seconds_of_command(bin + "/velk-sim --quiet --seed 9 --items 100000000 --bytes " + append_bytes + " --file " + more);
    const std::string added = file_bytes(more);
    long long added_items = 0;
    for (std::size_t at = 0; at < added.size(); at = added.find('\n', at) + 1)
        if (added[at] == 'S') ++added_items;
    // The same bytes appended again and again (VELK_BENCH_APPEND_ROUNDS,
    // default 9): to velk-web's log and, in turn, to a log of this process
    // whose index the engine keeps with append_log_index, as velk-web does.
    // Each append is made by another process after the same pause, longer
    // than the live stream's pace of 250 ms, so that its event follows the
    // index at once and both sides start from the same rest.
    const char* rounds_env = std::getenv("VELK_BENCH_APPEND_ROUNDS");
    const int rounds = std::max(2, rounds_env && *rounds_env ? std::atoi(rounds_env) : 9);
    constexpr auto pause = std::chrono::milliseconds(300);
    const std::string peer_log = (dir / "peer.log").string();
    { std::ofstream(peer_log, std::ios::binary | std::ios::trunc) << added; }
    std::FILE* peer_file = std::fopen(peer_log.c_str(), "rb");
    if (!peer_file) fail("cannot open " + peer_log);
    log_index_growth peer;
    if (append_log_index(peer_file, peer) != index_append_result::appended || peer.build.counts.items != added_items)
        fail("the engine did not index " + peer_log);
    std::vector<double> update_cpu, wall, peer_cpu;
    live_stream_client stream(api + "/live");
    if (!stream.until(items, 60)) fail("the live stream did not count the log's items");
    for (int round = 0; round < rounds; ++round) {
        // The event before is over before the count starts.
        std::this_thread::sleep_for(pause);
        const double cpu_before = running_threads_cpu_seconds(server.pid());
        const auto appended_at = clock_type::now();
        append_by_another_process(more, log, file_size(more));
        const bool seen = stream.until(items + added_items * (round + 1), 120);
        wall.push_back(seconds_since(appended_at));
        update_cpu.push_back(running_threads_cpu_seconds(server.pid()) - cpu_before);
        if (!seen) fail("the live stream never counted the appended items");

        std::this_thread::sleep_for(pause);
        append_by_another_process(more, peer_log, file_size(more));
        timespec a{}, b{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
        const index_append_result result = append_log_index(peer_file, peer);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
        if (result != index_append_result::appended || peer.build.counts.items != added_items * (round + 2))
            fail("the engine's append counted " + std::to_string(peer.build.counts.items) + " items");
        peer_cpu.push_back(static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9);
    }
    item_list_free(&peer.build.head);
    std::fclose(peer_file);

    std::vector<double> engine;
    for (int run = 0; run < 5; ++run) {
        std::FILE* file = std::fopen(more.c_str(), "rb");
        timespec a{}, b{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
        log_index_build build;
        build_log_index(file, build);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
        if (build.counts.items != added_items) fail("the engine counted " + std::to_string(build.counts.items) + " items");
        item_list_free(&build.head);
        std::fclose(file);
        engine.push_back(static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9);
    }
    const std::vector<double> again(update_cpu.begin() + 1, update_cpu.end()), again_wall(wall.begin() + 1, wall.end());
    const double first = update_cpu[0], again_cpu = median(again), peer_median = median(peer_cpu), warm = median(engine);
    std::printf("%zu bytes appended (%lld items) by another process, %d times, each after a pause of %lld ms:\n", added.size(), added_items,
                rounds, static_cast<long long>(pause.count()));
    std::printf("  velk-web: the CPU of all its threads from the append until its live stream counted the items\n"
                "  (the index update with its reading thread, the summary event and its sending)\n");
    std::printf("    the first append after the whole scan  %7.2f ms  (%.0f ms on the clock)\n", first * 1e3, wall[0] * 1e3);
    std::printf("    the %2zu after it, median               %7.2f ms  (min %.2f, max %.2f; %.0f ms on the clock)\n",
                again.size(), again_cpu * 1e3, *std::min_element(again.begin(), again.end()) * 1e3,
                *std::max_element(again.begin(), again.end()) * 1e3, median(again_wall) * 1e3);
    std::printf("  the index engine in this process: append_log_index of the same bytes appended to a log of its own\n"
                "  the same way after the same pause (its reading thread included)\n");
    std::printf("    median of %2d                           %7.2f ms  (min %.2f, max %.2f)   ratio velk-web / engine: %.2f first, %.2f again\n",
                rounds, peer_median * 1e3, *std::min_element(peer_cpu.begin(), peer_cpu.end()) * 1e3,
                *std::max_element(peer_cpu.begin(), peer_cpu.end()) * 1e3, first / peer_median, again_cpu / peer_median);
    std::printf("  the index engine, build_log_index of those bytes alone, back to back and warm:\n");
    std::printf("    median of 5                            %7.2f ms   ratio velk-web / it: %.2f first, %.2f again\n",
                warm * 1e3, first / warm, again_cpu / warm);
    std::printf("  goal: ratio velk-web / engine after the same pause <= 1 (velk-web also sends the event to the client)\n");
    bench_goal_row("web",
                   "1 MB appended after a pause: velk-web's CPU until its stream counted it (first after the scan / median again) "
                   "vs the engine's append of it after the same pause",
                   bench_figure("%.2f", first * 1e3) + " / " + bench_figure("%.2f ms", again_cpu * 1e3),
                   bench_figure("%.2f ms", peer_median * 1e3),
                   bench_figure("%.2f", first / peer_median) + " / " + bench_figure("%.2f x", again_cpu / peer_median), "1 x",
                   first <= peer_median && again_cpu <= peer_median);
}

// ---- 4. clients beside a recording run ----

// A program on a terminal of its own whose output is read and dropped, so
// that it never waits on its screen.
struct program_on_pty {
    pid_t pid = -1;
    int master = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> seen{false};
    std::thread reader;
    program_on_pty(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                   const std::string& wanted) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm-256color", 1);
            unsetenv("DISPLAY");
            for (const auto& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        reader = std::thread([this, wanted] {
            std::string tail;
            char buffer[65536];
            while (!stop) {
                pollfd fd{master, POLLIN, 0};
                if (poll(&fd, 1, 50) <= 0) continue;
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                if (!seen) {
                    tail.append(buffer, static_cast<std::size_t>(n));
                    if (tail.find(wanted) != std::string::npos) seen = true;
                    if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
                }
            }
        });
    }
    ~program_on_pty() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        stop = true;
        reader.join();
        close(master);
    }
};

std::string without_lf(const std::string& log) {
    std::string out;
    out.reserve(log.size());
    for (char c : log)
        if (c != '\n') out += c;
    return out;
}

struct poller {
    CURL* easy = nullptr;
    std::string body;
    clock_type::time_point due;
    bool busy = false;
    long done = 0, failed = 0;
};

void bench_clients(const fs::path& dir) {
    const double seconds = std::getenv("VELK_BENCH_SECONDS") ? std::atof(std::getenv("VELK_BENCH_SECONDS")) : 30.0;
    const fs::path station = dir / "recording";
    fs::remove_all(station);
    fs::create_directories(station);
    { std::ofstream(station / "VELK.CFG") << "baud:19200\nlogfile:live.log\n"; }
    { std::ofstream check(station / "velk.chk"); }   // velk starts recording at once

    std::string stream;
    {
        std::FILE* pipe = popen((bin + "/velk-sim --file - --raw --quiet --seed 5 --items 2000").c_str(), "r");
        char buffer[65536];
        for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) stream.append(buffer, n);
        if (pipe) pclose(pipe);
    }
    int master = -1, slave = -1;
    char line_name[128];
    if (openpty(&master, &slave, line_name, nullptr, nullptr) != 0) fail("no pseudo-terminal");
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    program_on_pty velk({bin + "/velk"}, {std::string("VELK_COM1=") + line_name, "VELK_DISPLAY=none"}, station.string(),
                        "Press ESC to stop logging");
    for (int i = 0; i < 1000 && !velk.seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!velk.seen) fail("velk did not start recording");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    web_process server({station.string(), "--listen", "127.0.0.1:0"});
    if (server.port() <= 0) fail("velk-web did not start: " + server.output());
    const std::string api = server.url() + "/api/logs/live.log";

    // The counter at 19200 baud: 1920 characters a second, whole lines.
    std::atomic<bool> feeding{true};
    std::atomic<std::size_t> sent{0};
    std::thread feeder([&] {
        const auto start = clock_type::now();
        std::size_t done = 0;
        while (feeding && done < stream.size()) {
            const double due = seconds_since(start) * 1920.0;
            if (static_cast<double>(done) >= due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const std::size_t end = stream.find('\r', done);
            const ssize_t n = write(master, stream.data() + done, end + 1 - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            sent = done;
        }
    });

    CURLM* multi = curl_multi_init();
    // Each poller keeps its connection between polls, as a browser does.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 200L);
    // VELK_BENCH_STREAMS and VELK_BENCH_POLLERS change the mix.
    const auto count_of = [](const char* name) {
        const char* value = std::getenv(name);
        return static_cast<std::size_t>(value && *value ? std::atoi(value) : 25);
    };
    std::vector<live_counter> live(count_of("VELK_BENCH_STREAMS"));
    std::vector<CURL*> streams;
    for (auto& counter : live) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, (api + "/live").c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_events);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &counter);
        curl_multi_add_handle(multi, easy);
        streams.push_back(easy);
    }
    std::vector<poller> pollers(count_of("VELK_BENCH_POLLERS"));
    for (std::size_t i = 0; i < pollers.size(); ++i) {
        poller& p = pollers[i];
        p.easy = curl_easy_init();
        curl_easy_setopt(p.easy, CURLOPT_URL, (api + "/summary").c_str());
        curl_easy_setopt(p.easy, CURLOPT_WRITEFUNCTION, append_to_string);
        curl_easy_setopt(p.easy, CURLOPT_WRITEDATA, &p.body);
        curl_easy_setopt(p.easy, CURLOPT_PRIVATE, &p);
        p.due = clock_type::now() + std::chrono::milliseconds(1000 * i / pollers.size());   // spread over the second
    }
    const double web_before = cpu_seconds(server.pid()), velk_before = cpu_seconds(velk.pid);
    const auto start = clock_type::now();
    int running = 0;
    while (seconds_since(start) < seconds) {
        for (poller& p : pollers)
            if (!p.busy && clock_type::now() >= p.due) {
                p.body.clear();
                curl_multi_add_handle(multi, p.easy);
                p.busy = true;
                p.due += std::chrono::seconds(1);
            }
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            poller* p = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&p));
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi, message->easy_handle);
            if (!p) continue;   // a live stream that ended: counted below
            p->busy = false;
            if (message->data.result == CURLE_OK && status == 200) ++p->done;
            else ++p->failed;
        }
        curl_multi_poll(multi, nullptr, 0, 20, nullptr);
    }
    const double wall = seconds_since(start);
    const double web_cpu = cpu_seconds(server.pid()) - web_before, velk_cpu = cpu_seconds(velk.pid) - velk_before;
    feeding = false;
    feeder.join();

    // Every byte sent reaches the log (each line with velk's LF added).
    const std::size_t sent_bytes = sent;
    const std::string log = (station / "live.log").string();
    const std::size_t lines_sent = static_cast<std::size_t>(std::count(stream.begin(), stream.begin() + static_cast<long>(sent_bytes), '\r'));
    for (int i = 0; i < 500 && file_size(log) < static_cast<long long>(sent_bytes + lines_sent); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string recorded = without_lf(file_bytes(log));
    const bool whole = recorded == stream.substr(0, sent_bytes);
    long long items_in_log = 0;
    for (std::size_t at = 0; at < recorded.size(); at = recorded.find('\r', at) + 1)
        if (recorded[at] == 'S') ++items_in_log;
    // The streams' last word after a moment to catch up.
    for (int i = 0; i < 100; ++i) {
        curl_multi_perform(multi, &running);
        curl_multi_poll(multi, nullptr, 0, 20, nullptr);
    }
    int streams_current = 0;
    long events = 0;
    for (const auto& counter : live) streams_current += counter.items == items_in_log, events += counter.events;
    long polls = 0, failed = 0;
    for (const poller& p : pollers) polls += p.done, failed += p.failed;

    std::printf("%zu clients for %.0f s beside a recording run at 19200 baud:\n", live.size() + pollers.size(), wall);
    std::printf("  the recording: %zu lines sent, %s\n", lines_sent,
                whole ? "every byte in the log, none lost" : "THE LOG DIFFERS FROM WHAT WAS SENT");
    std::printf("  %zu live streams: %d of them end on the log's %lld items, %.1f events a second each; "
                "%zu pollers: %ld summaries, %ld failed\n",
                live.size(), streams_current, items_in_log,
                live.empty() ? 0.0 : static_cast<double>(events) / static_cast<double>(live.size()) / wall, pollers.size(),
                polls, failed);
    std::printf("  velk-web CPU, all threads             %6.2f %% of a core   goal < 5 %%: %.2f of it\n",
                100 * web_cpu / wall, 100 * web_cpu / wall / 5);
    std::printf("  velk recording beside it              %6.2f %% of a core   ratio velk-web / velk %.2f\n",
                100 * velk_cpu / wall, velk_cpu > 0 ? web_cpu / velk_cpu : 0);
    bench_goal_row("web", "50 clients beside a recording run at 19200 baud: lines lost",
                   std::to_string(whole ? 0 : lines_sent - std::min(lines_sent, static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), '\r')))) +
                       (whole ? "" : " (the log differs)"),
                   "", "", "none", whole);
    bench_goal_row("web", "velk-web's CPU (all threads) meanwhile, vs velk recording", bench_figure("%.2f %% of a core", 100 * web_cpu / wall),
                   bench_figure("%.2f %%", 100 * velk_cpu / wall), velk_cpu > 0 ? bench_figure("%.2f x", web_cpu / velk_cpu) : "",
                   "< 5 % of a core", 100 * web_cpu / wall < 5);

    for (CURL* easy : streams) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    for (poller& p : pollers) {
        if (p.busy) curl_multi_remove_handle(multi, p.easy);
        curl_easy_cleanup(p.easy);
    }
    curl_multi_cleanup(multi);
    close(master);
    close(slave);
}

}  // namespace

// Arguments name the parts to run (charts, big, clients); none runs all.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const char* dir_env = std::getenv("VELK_BENCH_DIR");
    const fs::path dir = dir_env && *dir_env ? dir_env : "/tmp/velk-bench-web";
    fs::create_directories(dir);
    const auto wanted = [&](const char* part) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], part) == 0) return true;
        return false;
    };
    if (wanted("charts")) bench_charts(dir);
    if (wanted("big")) bench_big_log(dir);
    if (wanted("clients")) bench_clients(dir);
    curl_global_cleanup();
    return 0;
}
