// velk-web in a real browser: Debian's chromium in headless mode, driven
// over the DevTools protocol. The log page's counts against velk-sim's own
// summary, a step to the next real fish and its chart against velk's
// snapshot of the same item, and a live page watched while velk-sim feeds a
// recording run of velk over a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "graphics/png_reader.h"
#include "headless_chromium.h"
#include "test_support/counter_line.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"
#include "web_fixture.h"

using nlohmann::json;

namespace {

const std::string bin = VELK_BUILD_DIR;

struct log_summary {
    int items = -1, real = -1, dummy = -1, events = -1;
    bool operator==(const log_summary&) const = default;
};

std::ostream& operator<<(std::ostream& out, const log_summary& s) {
    return out << s.items << " items, " << s.real << " real, " << s.dummy << " dummy, " << s.events << " events";
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The counts as velk-sim's summary line or velk-export's summary gives them.
log_summary summary_in(const std::string& text) {
    log_summary s;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"((\d+) items \((\d+) real fish, (\d+) dummy fish, (\d+) events\))"))) {
        s = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    } else if (std::regex_search(text, m, std::regex(R"(Total items logged:\s*(\d+)\s+Real fish:\s*(\d+)\s+Dummy fish:\s*(\d+)\s+Events:\s*(\d+))"))) {
        s = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }
    return s;
}

// The page's counts: the number in each element's text, -1 when missing.
const std::string counts_function_js = R"(
    (() => {
        const number = id => { const e = document.getElementById(id); const m = e && e.textContent.match(/\d+/);
                               return m ? parseInt(m[0], 10) : -1; };
        return {items: number('total'), real: number('real-fish'), dummy: number('dummy-fish'), events: number('events')};
    }))";
const std::string read_counts_js = counts_function_js + "()";

log_summary counts_of(const json& value) {
    if (!value.is_object() || value.contains("error")) return {};
    return {value.value("items", -1), value.value("real", -1), value.value("dummy", -1), value.value("events", -1)};
}

// The chart the page shows: the PNG bytes the browser loaded for #chart,
// and the colours it decoded them to, as 0xRRGGBB per pixel.
struct shown_chart {
    std::string png;
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
};

shown_chart chart_in_page(headless_chromium& browser, const std::string& tab) {
    shown_chart chart;
    if (!browser.wait_in_page(tab, "document.querySelector('img#chart') && document.querySelector('img#chart').complete"
                                   " && document.querySelector('img#chart').naturalWidth > 0"))
        return chart;
    json bytes = browser.evaluate(tab, R"(
        fetch(document.querySelector('img#chart').currentSrc, {cache: 'force-cache'})
            .then(r => r.arrayBuffer()).then(b => Array.from(new Uint8Array(b))))");
    if (bytes.is_array())
        for (const json& b : bytes) chart.png += static_cast<char>(b.get<int>());
    json pixels = browser.evaluate(tab, R"(
        (() => {
            const img = document.querySelector('img#chart');
            const canvas = document.createElement('canvas');
            canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
            const context = canvas.getContext('2d');
            context.drawImage(img, 0, 0);
            const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
            const rgb = new Array(canvas.width * canvas.height);
            for (let i = 0; i < rgb.length; ++i) rgb[i] = data[4 * i] << 16 | data[4 * i + 1] << 8 | data[4 * i + 2];
            return {width: canvas.width, height: canvas.height, rgb};
        })())");
    if (pixels.is_object() && pixels.contains("rgb")) {
        chart.width = pixels["width"];
        chart.height = pixels["height"];
        chart.rgb = pixels["rgb"].get<std::vector<std::uint32_t>>();
    }
    return chart;
}

// The chart against velk's snapshot: the PNG's size, palette and every
// pixel's colour index, and the colours the browser shows.
void expect_chart_is_snapshot(const shown_chart& chart, const std::string& snapshot_path, const std::string& scratch) {
    png_readback velk = read_palette_png(snapshot_path.c_str());
    ASSERT_TRUE(velk.ok) << "no snapshot " << snapshot_path;
    ASSERT_FALSE(chart.png.empty()) << "the page shows no chart";
    EXPECT_TRUE(chart.png == file_text(snapshot_path)) << "the PNG's bytes are not the snapshot's";
    { std::ofstream(scratch, std::ios::binary) << chart.png; }
    png_readback served = read_palette_png(scratch.c_str());
    ASSERT_TRUE(served.ok) << "the chart is not a palette PNG";
    EXPECT_EQ(served.width, velk.width);
    EXPECT_EQ(served.height, velk.height);
    EXPECT_EQ(served.palette, velk.palette);
    EXPECT_TRUE(served.pixels == velk.pixels) << "the served chart differs from velk's snapshot after the same steps";
    ASSERT_EQ(chart.width, velk.width);
    ASSERT_EQ(chart.height, velk.height);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < velk.pixels.size(); ++i)
        if (chart.rgb[i] != velk.palette.at(velk.pixels[i])) ++differ;
    EXPECT_EQ(differ, 0u) << "pixels the browser shows in other colours than velk's";
}

int item_in_url(headless_chromium& browser, const std::string& tab) {
    json item = browser.evaluate(tab, "new URL(location.href).searchParams.get('item')");
    return item.is_string() ? std::atoi(item.get<std::string>().c_str()) : -1;
}

// N from `item` by velk-export's items CSV: the next item that is neither
// an event nor a dummy fish.
int next_real_after(const std::string& csv, int item) {
    std::istringstream rows(csv);
    std::string row;
    std::getline(rows, row);   // the header
    while (std::getline(rows, row)) {
        int number = 0, position = 0, channel = 0;
        char kind[16] = "";
        if (std::sscanf(row.c_str(), "%d,%d,%d,%15[a-z+]", &number, &position, &channel, kind) == 4 && number > item &&
            (std::string(kind) == "real" || std::string(kind) == "unmarked"))
            return number;
    }
    return -1;
}

TEST(web_browser, log_page_counts_and_the_next_real_fish_as_velk_draws_it) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    const std::string station = here + "/station";
    std::filesystem::create_directory(station);
    ASSERT_EQ(std::system((bin + "/velk-sim --file " + station + "/fish.log --items 12 --seed 5 2>sim.txt").c_str()), 0);
    const log_summary sim = summary_in(file_text("sim.txt"));
    ASSERT_EQ(sim.items, 12);
    ASSERT_EQ(std::system((bin + "/velk-export items " + station + "/fish.log >items.csv").c_str()), 0);
    // From item 2 the next real fish lies past an item of another kind.
    const int next_real = next_real_after(file_text("items.csv"), 2);
    ASSERT_GT(next_real, 3);

    // velk's snapshots: item 1, F to item 2, N to the next real fish, M to
    // its second page, L back to item 2. Each chart goes on from the page
    // shown before it (its traces start where that page's ended), so the
    // page must take the same steps.
    const std::string snaps = here + "/snaps";
    std::filesystem::create_directory(snaps);
    {
        pty_session velk({bin + "/velk", "fish.log"},
                         {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_VIDEO=vga",
                          "VELK_LPT1=" + here + "/printout.prn", "VELK_SNAPSHOT_DIR=" + snaps},
                         station);
        ASSERT_TRUE(velk.wait_for_text("Press any key to continue")) << velk.screen_text();
        const char* keys[] = {" ", "f", "n", "m", "l"};
        for (int i = 0; i < 5; ++i) {
            velk.send(keys[i]);
            ASSERT_TRUE(wait_for_file(velk, snapshot(snaps, i + 1))) << "after key " << keys[i];
        }
        velk.send("\x1b");
        ASSERT_TRUE(velk.wait_for_text("Enter a number:")) << velk.screen_text();
        velk.send("8");
        ASSERT_TRUE(velk.wait_for_text("(Y/N)"));
        velk.send("y");
        EXPECT_EQ(velk.wait_exit(), 0);
    }

    web_process server({station, "--listen", "127.0.0.1:0"});
    ASSERT_GT(server.port(), 0) << server.output();
    headless_chromium browser(here + "/profile");
    if (!browser.started()) GTEST_SKIP() << "the browser cannot start: " << browser.failure();
    const std::string tab = browser.open_tab();
    ASSERT_FALSE(tab.empty());

    // The start page lists the log.
    ASSERT_TRUE(browser.navigate(tab, server.url() + "/"));
    EXPECT_TRUE(browser.evaluate(tab, "!!document.querySelector('#logs') && document.querySelector('#logs').textContent.includes('fish.log')")
                    .get<bool>())
        << browser.evaluate(tab, "document.body.innerText").dump();

    ASSERT_TRUE(browser.navigate(tab, server.url() + "/logs/fish.log?item=2"));
    EXPECT_EQ(counts_of(browser.evaluate(tab, read_counts_js)), sim);

    ASSERT_TRUE(browser.run_and_wait_load(tab, "document.querySelector('a#next-real').click()"));
    EXPECT_EQ(item_in_url(browser, tab), next_real);
    EXPECT_NE(browser.evaluate(tab, "document.querySelector('#caption').textContent").dump().find(std::to_string(next_real)),
              std::string::npos);
    {
        SCOPED_TRACE("item " + std::to_string(next_real) + " page 1");
        expect_chart_is_snapshot(chart_in_page(browser, tab), snapshot(snaps, 3), here + "/shown-1.png");
    }
    ASSERT_TRUE(browser.run_and_wait_load(tab, "document.querySelector('a#next-page').click()"));
    {
        SCOPED_TRACE("item " + std::to_string(next_real) + " page 2");
        expect_chart_is_snapshot(chart_in_page(browser, tab), snapshot(snaps, 4), here + "/shown-2.png");
    }
    // The keyboard's way back: velk's L, the previous real fish.
    ASSERT_TRUE(browser.press_key_and_wait_load(tab, "l")) << "the key led to no page";
    EXPECT_EQ(item_in_url(browser, tab), 2) << "the shortcut did not lead back to item 2";
    {
        SCOPED_TRACE("item 2 after L");
        expect_chart_is_snapshot(chart_in_page(browser, tab), snapshot(snaps, 5), here + "/shown-3.png");
    }
}

// The log's lines with the moment each reached the file (milliseconds of
// the system clock, the clock the browser's Date.now reads), read as the
// kernel reports each write.
class log_watch {
public:
    struct line {
        double at_ms;
        std::string text;
    };
    explicit log_watch(const std::string& dir, const std::string& name) : path_(dir + "/" + name) {
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(inotify_, dir.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
        thread_ = std::thread([this] { run(); });
    }
    ~log_watch() {
        stop_ = true;
        thread_.join();
        close(inotify_);
    }
    std::vector<line> lines() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    static double now_ms() {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    void run() {
        std::size_t read_to = 0;
        std::string partial;
        while (!stop_) {
            pollfd fd{inotify_, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0) {
                char events[4096];
                while (read(inotify_, events, sizeof events) > 0) {
                }
            }
            const double at = now_ms();
            std::ifstream in(path_, std::ios::binary);
            if (!in) continue;
            in.seekg(static_cast<std::streamoff>(read_to));
            std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            read_to += fresh.size();
            partial += fresh;
            std::lock_guard<std::mutex> hold(mutex_);
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                std::string text = partial.substr(0, end);
                if (!text.empty() && text.back() == '\r') text.pop_back();
                lines_.push_back({at, text});
            }
        }
    }
    std::string path_;
    int inotify_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<line> lines_;
};

double median_of(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A recording run of velk fed by velk-sim at 19200 baud over a
// pseudo-terminal, its log page open in the browser from the start: every
// item shows on the page without a reload, and the page ends with the counts
// of the log. How long each item took from its lines reaching the log to
// the page is measured with both clocks' time stamps and printed; the bound
// asserted is far above the second aimed at, for a loaded machine.
TEST(web_browser, live_page_follows_a_recording_run) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    { std::ofstream cfg("VELK.CFG"); cfg << "logfile:live.log\n"; }
    { std::ofstream check("velk.chk"); }   // velk starts recording at once, as a resumed run
    const int items = 8;
    // The counter's line is plugged in once the page watches: velk opens
    // the device when it appears (a link that velk-sim makes to its
    // pseudo-terminal), so every item comes while the page is open.
    const std::string com1 = here + "/com1";
    log_watch watch(here, "live.log");
    pty_session velk({bin + "/velk"}, {"VELK_COM1=" + com1, "VELK_DISPLAY=none"}, here);
    ASSERT_TRUE(wait_for_line_wanted(velk)) << velk.screen_text();
    // velk's screen is read all along, so that it never waits on it.
    std::atomic<bool> recording{true};
    std::thread screen([&] {
        while (recording) velk.pump(20);
    });
    struct end_screen {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~end_screen() {
            flag = false;
            if (thread.joinable()) thread.join();
        }
    } screen_ends{recording, screen};

    web_process server({here, "--listen", "127.0.0.1:0"});
    ASSERT_GT(server.port(), 0) << server.output();
    headless_chromium browser(here + "/profile");
    if (!browser.started()) GTEST_SKIP() << "the browser cannot start: " << browser.failure();
    const std::string tab = browser.open_tab();
    ASSERT_TRUE(browser.navigate(tab, server.url() + "/logs/live.log"));
    // Every change of the counts with the moment it came; the marker shows
    // that the page was never loaded again.
    json installed = browser.evaluate(tab, std::string(R"(
        (() => {
            const read = )") + counts_function_js + R"(;
            window.velk_changes = [];
            window.velk_same_page = true;
            let last = '';
            const note = () => {
                const counts = read();
                counts.newest = (document.getElementById('newest') || {textContent: ''}).textContent;
                const key = JSON.stringify(counts);
                if (key != last) { last = key; counts.at = Date.now(); window.velk_changes.push(counts); }
            };
            note();
            new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
            return window.velk_changes[0].at;
        })())");
    ASSERT_TRUE(installed.is_number()) << installed.dump();
    const double watched_from = installed.get<double>();

    child_process sim = child_start(bin + "/velk-sim", {"--pty", "--link", com1, "--baud", "19200", "--gap", "0.8",
                                                        "--items", std::to_string(items), "--seed", "3", "--hold"});
    struct end_sim {   // --hold keeps it running until told
        child_process& sim;
        ~end_sim() {
            if (sim.pid > 0) {
                kill(sim.pid, SIGTERM);
                child_wait(sim);
            }
        }
    } sim_ends{sim};
    ASSERT_FALSE(child_read_line(sim).empty()) << "velk-sim made no pseudo-terminal";

    std::string sim_text;
    ASSERT_TRUE(child_read_until(sim.err, "items (", sim_text, 120000)) << "velk-sim did not finish: " << sim_text;
    ASSERT_TRUE(child_read_until(sim.err, "\n", sim_text, 10000));
    EXPECT_EQ(summary_in(sim_text).items, items) << sim_text;

    // The page ends with the log's counts as velk-export reads them.
    std::string exported;
    for (int i = 0; i < 100; ++i) {
        std::system((bin + "/velk-export summary " + here + "/live.log >" + here + "/summary.txt 2>&1").c_str());
        exported = file_text(here + "/summary.txt");
        if (summary_in(exported).items == items) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const log_summary in_log = summary_in(exported);
    ASSERT_EQ(in_log.items, items) << exported;
    EXPECT_TRUE(browser.wait_in_page(tab, "document.getElementById('total').textContent.match(/\\d+/)[0] == '" +
                                              std::to_string(items) + "'"))
        << "the page did not reach " << items << " items";
    EXPECT_EQ(counts_of(browser.evaluate(tab, read_counts_js)), in_log);
    EXPECT_TRUE(browser.evaluate(tab, "window.velk_same_page === true").get<bool>()) << "the page was loaded again";
    const std::string newest = browser.evaluate(tab, "document.getElementById('newest').textContent").get<std::string>();
    EXPECT_TRUE(std::regex_search(newest, std::regex("\\b0*" + std::to_string(items) + "\\b"))) << newest;

    // Per item: its header line and its end line in the log, and the first
    // change of the page that counted it.
    const json changes = browser.evaluate(tab, "window.velk_changes");
    const std::vector<log_watch::line> lines = watch.lines();
    std::vector<double> header_at, end_at(static_cast<std::size_t>(items) + 1, -1);
    std::vector<std::string> numbers;
    for (const auto& l : lines) {
        if (l.text.rfind("S ", 0) == 0) {
            header_at.push_back(l.at_ms);
            numbers.push_back(l.text.substr(2, 4));
        } else if (l.text.rfind("F ", 0) == 0 && l.text.size() >= 8) {
            for (std::size_t k = numbers.size(); k-- > 0;)
                if (numbers[k] == l.text.substr(4, 4)) {
                    end_at[k + 1] = l.at_ms;
                    break;
                }
        }
    }
    ASSERT_EQ(header_at.size(), static_cast<std::size_t>(items));
    std::vector<double> from_header;
    int watched = 0, before_end = 0;   // items on the page before their end line was in the log
    for (int k = 1; k <= items; ++k) {
        if (header_at[static_cast<std::size_t>(k - 1)] < watched_from) continue;   // came before the page watched
        double shown = -1;
        for (const json& c : changes)
            if (c.value("items", -1) >= k) {
                shown = c["at"].get<double>();
                break;
            }
        ASSERT_GE(shown, 0) << "item " << k << " never showed";
        ++watched;
        from_header.push_back(shown - header_at[static_cast<std::size_t>(k - 1)]);
        const double end = end_at[static_cast<std::size_t>(k)];
        if (end < 0 || shown < end) ++before_end;
    }
    EXPECT_EQ(watched, items) << "items came before the page was open";
    const double worst = *std::max_element(from_header.begin(), from_header.end());
    std::printf("live page: %d items watched; from an item's header line in the log to the page: median %.0f ms, "
                "worst %.0f ms (goal: within 1000 ms of its end line); %d of them shown before their end line came\n",
                watched, median_of(from_header), worst, before_end);
    RecordProperty("live_median_ms", std::to_string(median_of(from_header)));
    EXPECT_LT(worst, 10000) << "an item took more than 10 s to show";
}

}  // namespace
