#include "export_items.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "item_stats.h"
#include "logging/counter_record.h"

const char export_items_header[] =
    "item,position,channel,kind,label,"
    "ch1_samples,ch1_peak,ch1_peak_time,ch2_samples,ch2_peak,ch2_peak_time,"
    "ch3_samples,ch3_peak,ch3_peak_time,ch4_samples,ch4_peak,ch4_peak_time,length\r\n";

std::string export_label_of(const item_entry* entry) {
    // The entry keeps the header line with its LF; the label runs from
    // position 2 to the line's end, and the chart drops one trailing blank.
    std::size_t length = std::strlen(entry->text);
    if (length > 0 && entry->text[length - 1] == '\n') --length;
    std::string label;
    for (std::size_t i = header_label_position; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(entry->text[i]);
        if (c < 0x80) {
            label += static_cast<char>(c);
            continue;
        }
        const unsigned u = static_cast<unsigned>(cp437_to_unicode[c]);
        if (u < 0x800) {
            label += static_cast<char>(0xC0 | (u >> 6));
        } else {
            label += static_cast<char>(0xE0 | (u >> 12));
            label += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        label += static_cast<char>(0x80 | (u & 0x3F));
    }
    if (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

const char* export_kind_of(const item_entry* entry) {
    const bool event = header_is_event(entry->text), dummy = header_is_dummy(entry->text);
    if (event && dummy) return "event+dummy";
    if (event) return "event";
    if (dummy) return "dummy";
    return header_is_real_fish(entry->text) ? "real" : "unmarked";
}

namespace {

// Items per piece of work: large enough that a worker's pass over its
// lines dominates, small enough to spread a log over every core.
constexpr std::size_t items_per_piece = 4096;

void put(std::string& out, std::int64_t number) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, number);
    out.append(text, result.ptr);
}

void put_field(std::string& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void put_row(std::string& out, std::size_t number, const item_entry* entry, const item_stats& st) {
    put(out, static_cast<std::int64_t>(number));
    out += ',';
    put(out, static_cast<std::int64_t>(entry->pos));
    out += ',';
    const int c = header_channel(entry->text);
    if (c >= 0) put(out, c + 1);
    out += ',';
    out += export_kind_of(entry);
    out += ',';
    put_field(out, export_label_of(entry));
    for (const channel_stats& ch : st.channel) {
        out += ',';
        put(out, ch.samples);
        out += ',';
        if (ch.samples > 0) put(out, ch.peak);
        out += ',';
        if (ch.samples > 0) put(out, ch.peak_time);
    }
    out += ',';
    put(out, st.moments);
    out += "\r\n";
}

// One worker's share: the rows of items [first, last) as CSV text.
struct piece {
    std::size_t first = 0, last = 0;
    std::string text;
    bool ok = true;
};

void run_piece(const export_log& log, const std::vector<std::int64_t>& positions, std::FILE* file, piece& p) {
    std::vector<item_stats> stats(p.last - p.first);
    p.text.clear();
    if (!item_stats_of_range(file, positions.data() + p.first, p.last - p.first, stats.data())) {
        p.ok = false;
        return;
    }
    p.text.reserve((p.last - p.first) * 128);
    for (std::size_t i = p.first; i < p.last; ++i) put_row(p.text, i + 1, log.items[i], stats[i - p.first]);
}

}  // namespace

bool export_items(const export_log& log, std::FILE* out, unsigned threads, std::string& problem) {
    if (std::fputs(export_items_header, out) == EOF) {
        problem = std::string("cannot write the CSV: ") + std::strerror(errno);
        return false;
    }
    const std::size_t count = log.items.size();
    std::vector<std::int64_t> positions(count);
    for (std::size_t i = 0; i < count; ++i) positions[i] = log.items[i]->pos;

    if (threads == 0) threads = std::thread::hardware_concurrency();
    const std::size_t pieces_needed = (count + items_per_piece - 1) / items_per_piece;
    if (threads < 1) threads = 1;
    if (threads > pieces_needed) threads = static_cast<unsigned>(pieces_needed > 0 ? pieces_needed : 1);

    // Each worker reads through a handle of its own on the same file (a new
    // open file description, so that the workers' offsets do not meet).
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(log.file));
    std::vector<std::FILE*> files(threads, nullptr);
    for (std::FILE*& f : files) {
        f = std::fopen(self, "rb");
        if (!f) {
            problem = log.path + ": cannot open it again for reading: " + std::strerror(errno);
            for (std::FILE* g : files)
                if (g) std::fclose(g);
            return false;
        }
    }

    // Rounds of one piece per worker. While one round's workers run, the
    // rows of the round before are written, so the output overlaps the work.
    std::vector<piece> rounds[2] = {std::vector<piece>(threads), std::vector<piece>(threads)};
    std::size_t used[2] = {0, 0};
    std::vector<std::thread> workers;
    bool ok = true;
    auto write_round = [&](int r) {
        for (std::size_t w = 0; w < used[r] && ok; ++w) {
            const piece& p = rounds[r][w];
            if (!p.ok) {
                problem = log.path + ": read error";
                ok = false;
            } else if (std::fwrite(p.text.data(), 1, p.text.size(), out) != p.text.size()) {
                problem = std::string("cannot write the CSV: ") + std::strerror(errno);
                ok = false;
            }
        }
        used[r] = 0;
    };
    int current = 0;
    for (std::size_t first = 0; first < count && ok; current ^= 1) {
        std::vector<piece>& round = rounds[current];
        std::size_t& n = used[current];
        for (n = 0; n < threads && first < count; ++n) {
            round[n].first = first;
            round[n].last = std::min(count, first + items_per_piece);
            round[n].ok = true;
            first = round[n].last;
        }
        for (std::size_t w = 0; w < n; ++w)
            workers.emplace_back(run_piece, std::cref(log), std::cref(positions), files[w], std::ref(round[w]));
        write_round(current ^ 1);
        for (std::thread& t : workers) t.join();
        workers.clear();
    }
    write_round(current ^ 1);
    for (std::FILE* f : files) std::fclose(f);
    if (ok && std::fflush(out) != 0) {
        problem = std::string("cannot write the CSV: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}
