// Shared set-up of the batch printing tests: the plotting stand-ins with
// typed keys (plot_fixture.h), a LaserJet in the settings, and a printer
// that records the bytes, the job ends and, at each status question (the
// start of every tile), a copy of the graphics screen and the progress line.
#pragma once

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/bios_printer.h"
#include "platform/graphics.h"
#include "plot/plot_fixture.h"
#include "print/batch_print.h"
#include "print/print_tile.h"
#include "print/printer.h"
#include "shell/screen_text.h"

struct tile_printer_state {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> job_ends;    // bytes.size() at each end of a job with bytes
    std::vector<screen_copy> screens;     // the screen at each status question while graphics are shown
    std::vector<std::string> progress;    // the progress line then
    int status_reads = 0;
    // The status byte for the n-th question (from 1); null: ready.
    std::function<unsigned(int n)> status;
    // What the destination reports when the n-th job (from 1) ends; null or
    // a null result: it went well.
    std::function<const char*(int n)> job_failure;
    // What it says when asked why it is not ready; null: nothing.
    const char* not_ready_reason = nullptr;
};
inline tile_printer_state tile_printer;

inline unsigned tile_printer_status() {
    tile_printer_state& p = tile_printer;
    ++p.status_reads;
    if (graphics_is_shown()) {
        p.screens.push_back(copy_screen());
        p.progress.push_back(graphics_status_text());
    }
    return p.status ? p.status(p.status_reads) : bios_printer_ready_status;
}
inline unsigned tile_printer_put(std::uint8_t byte) {
    tile_printer.bytes.push_back(byte);
    return bios_printer_ready_status;
}
inline void tile_printer_end_job() {
    tile_printer_state& p = tile_printer;
    std::size_t last = p.job_ends.empty() ? 0 : p.job_ends.back();
    if (p.bytes.size() <= last) return;
    p.job_ends.push_back(p.bytes.size());
    if (p.job_failure)
        if (const char* failure = p.job_failure(static_cast<int>(p.job_ends.size())))
            printer_report_job_failure(failure);
}

inline void tile_printer_not_ready_reason(char* text, std::size_t size) {
    if (tile_printer.not_ready_reason) std::snprintf(text, size, "%s", tile_printer.not_ready_reason);
}

inline std::string printed_text() { return std::string(tile_printer.bytes.begin(), tile_printer.bytes.end()); }

inline int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// The cursor places of the tiles, in the order sent, and the byte offset
// of each page eject.
struct tile_place {
    int x, y;
    bool operator==(const tile_place&) const = default;
};
inline std::vector<tile_place> tile_places(const std::string& printed) {
    std::vector<tile_place> places;
    static const std::regex cursor("\x1b\\*p(\\d+)X\x1b\\*p(\\d+)Y");
    for (auto it = std::sregex_iterator(printed.begin(), printed.end(), cursor); it != std::sregex_iterator(); ++it)
        places.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
    return places;
}
inline std::vector<std::size_t> eject_ends(const std::string& printed) {
    std::vector<std::size_t> ends;
    for (std::size_t at = printed.find("\x1b&l0H"); at != std::string::npos; at = printed.find("\x1b&l0H", at + 1))
        ends.push_back(at + 5);
    return ends;
}
// Tiles (raster ends) on each page, the pages cut at the ejects; a last
// part after the final eject is counted as a page of its own when it holds
// tiles.
inline std::vector<int> tiles_per_page(const std::string& printed) {
    std::vector<int> pages;
    std::size_t from = 0;
    for (std::size_t end : eject_ends(printed)) {
        pages.push_back(count_of(printed.substr(from, end - from), "\x1b*rB"));
        from = end;
    }
    int rest = count_of(printed.substr(from), "\x1b*rB");
    if (rest) pages.push_back(rest);
    return pages;
}

// A log of items, one a letter: r a real fish, e an event, d a dummy fish,
// x an event marked as a dummy. Each item reports on one channel (1 to 4 in
// turn) with a few data lines whose values depend on the item, so that every
// chart differs.
inline void write_items_log(const char* name, const std::string& kinds) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const int channel = static_cast<int>(i % 4) + 1;
        const char k = kinds[i];
        lines.push_back(header(static_cast<int>(i) + 1, channel, k == 'e' || k == 'x', k == 'd' || k == 'x' ? '*' : ' '));
        for (int d = 0; d < 6; ++d) {
            std::string line = "D ";
            for (int s = 0; s < 10; ++s)
                line += pair(channel - 1, static_cast<int>((i * 37 + static_cast<std::size_t>(d * 10 + s) * 11) % 200) - 100);
            lines.push_back(line);
        }
        lines.push_back(end_line(channel));
    }
    write_log(name, lines);
}

class BatchTest : public PlotTest {
protected:
    void SetUp() override {
        PlotTest::SetUp();
        printer_module_reset();
        settings.printer = 1;
        tile_printer = tile_printer_state{};
        bios_printer_set_destination({tile_printer_status, tile_printer_put, tile_printer_end_job, tile_printer_not_ready_reason});
    }
    void TearDown() override {
        graphics_set_status_text(nullptr);
        PlotTest::TearDown();
    }
    // Menu item 4 with the kind key, the log's name, a key for the summary
    // and the start answers, each ended by Enter.
    static void run_batch(const std::string& kind, const char* log, const std::vector<std::string>& answers) {
        type_keys(kind);
        type_keys(std::string(log) + "\r");
        type_keys(" ");
        for (const auto& a : answers) type_keys(a + "\r");
        batch_print();
    }
};
