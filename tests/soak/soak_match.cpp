#include "soak/soak_match.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Log bytes compared at a candidate place before the walk goes on from
// there: a ring lap is a strong hint of its own, so fewer will do for it.
constexpr std::size_t probe_bytes = 48;
constexpr std::size_t probe_bytes_lap = 24;
// How far from the place of a mismatch the walk looks for bytes that fit
// no rule, to say what they are.
constexpr std::size_t search_ahead = 8u << 20;
constexpr std::size_t search_behind = 1u << 20;
constexpr std::size_t search_near = 256u << 10;   // for a whole record out of place
// A record whose first few bytes happened to fit before it parted from
// the stream is placed again as a whole first.
constexpr std::size_t chance_prefix = 8;
constexpr std::size_t later_life_window = 64u << 10;
constexpr std::size_t max_problems = 20;
constexpr std::size_t open_search_limit = 1000;   // wide searches in all; after that bytes that fit no rule are only counted

enum line_flag : std::uint8_t {
    covered = 1,          // some of its bytes are in a record that is not this line whole
    overflow_mark = 2,    // skipped or cut by a lap jump
    late_order = 4,       // first recorded after a later line
};

enum jump_kind { no_jump, lap_jump, fault_jump, odd_jump, back_jump };

struct walker {
    const soak_plan& plan;
    std::string_view sent, log;
    soak_report report;
    std::vector<std::size_t> line_start;   // start of each line, then sent.size()
    std::vector<std::uint8_t> whole;       // whole copies of each line in the log (saturating)
    std::vector<std::uint8_t> flags;
    std::size_t lines = 0;
    std::size_t at = 0;     // the walk's place in `sent`
    std::size_t line = 0;   // the line holding `at` (lines at the end)
    std::size_t furthest_line = 0;
    bool any_whole = false;
    std::size_t open_searches = 0;
    bool searched_in_record = false;

    walker(const soak_plan& p, std::string_view l) : plan(p), sent(p.sent), log(l) {}

    void problem(const std::string& text) {
        if (report.problems.size() < max_problems) report.problems.push_back(text);
    }

    // Lines end after each CR, and wherever a life, a phase or an interval
    // begins (a line cut short by a fault ends there).
    void split_lines() {
        std::vector<std::size_t> cuts;
        for (const auto& l : plan.lives) cuts.push_back(l.start);
        for (const auto& p : plan.phases) cuts.push_back(p.start);
        for (std::size_t f : plan.faults) cuts.push_back(f);
        cuts.push_back(sent.size());
        std::sort(cuts.begin(), cuts.end());
        std::size_t next_cut = 0;
        std::size_t pos = 0;
        line_start.reserve(sent.size() / 40 + 16);
        while (pos < sent.size()) {
            while (next_cut < cuts.size() && cuts[next_cut] <= pos) ++next_cut;
            std::size_t limit = next_cut < cuts.size() ? cuts[next_cut] : sent.size();
            line_start.push_back(pos);
            const void* cr = std::memchr(sent.data() + pos, '\r', limit - pos);
            pos = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - sent.data()) + 1 : limit;
        }
        lines = line_start.size();
        line_start.push_back(sent.size());
        whole.assign(lines, 0);
        flags.assign(lines, 0);
    }

    std::size_t line_of(std::size_t pos) const {
        return static_cast<std::size_t>(std::upper_bound(line_start.begin(), line_start.end(), pos) -
                                        line_start.begin()) -
               1;
    }
    std::size_t life_of(std::size_t pos) const {
        std::size_t l = 0;
        while (l + 1 < plan.lives.size() && plan.lives[l + 1].start <= pos) ++l;
        return l;
    }
    std::size_t life_end(std::size_t l) const {
        return l + 1 < plan.lives.size() ? plan.lives[l + 1].start : sent.size();
    }
    bool flat_at(std::size_t pos) const {
        bool flat = false;
        for (const auto& p : plan.phases)
            if (p.start <= pos) flat = p.flat;
        return flat;
    }

    void advance_one() {
        ++at;
        if (line < lines && at >= line_start[line + 1]) ++line;
    }
    void move_to(std::size_t pos) {
        at = pos;
        line = pos >= sent.size() ? lines : line_of(pos);
    }

    // The next log bytes from `x`, the record ends (LF) left out; with
    // `one_record`, only those of its record when there are enough of them.
    std::string probe_from(std::size_t x, bool one_record) const {
        std::string probe;
        for (; x < log.size() && probe.size() < probe_bytes; ++x) {
            if (log[x] != '\n') probe += log[x];
            else if (one_record && probe.size() >= probe_bytes_lap) break;
        }
        return probe;
    }
    std::size_t common(std::size_t pos, const std::string& probe) const {
        std::size_t n = 0;
        while (n < probe.size() && pos + n < sent.size() && sent[pos + n] == probe[n]) ++n;
        return n;
    }
    // A lap fits when the whole probe fits there; or when its start does
    // and the rest is the beginning of a later life (the overflow came just
    // before the fault); or when its start does and the rest fits some laps
    // further on (the reader was overrun twice within a few bytes), or a lap
    // back (a reader that reads old bytes between the new ones).
    // Only the first two ways with `depth` 0: pieces that fit by chance
    // must not outweigh a place where the whole probe fits.
    bool fits_lap(std::size_t pos, const std::string& probe, std::size_t life, int depth) const {
        std::size_t n = common(pos, probe);
        if (n == probe.size()) return true;
        if (n == 0) return false;
        const std::string rest = probe.substr(n);
        if (n >= probe_bytes_lap && life + 1 < plan.lives.size()) {
            const std::size_t start = plan.lives[life + 1].start;
            if (find_in(start, start + later_life_window + rest.size(), rest) != std::string_view::npos) return true;
        }
        if (depth == 0 || depth > 3) return false;
        const std::size_t end = life_end(life);
        for (std::size_t laps = 1, next = pos + n + plan.ring_slots; laps <= 64 && next < end;
             ++laps, next += plan.ring_slots)
            if (fits_lap(next, rest, life, depth + 1)) return true;
        // Or one lap back, after a piece too long to fit by chance: the walk
        // goes on at `pos` and finds the jump back there, a violation.
        const std::size_t back = pos + n - plan.ring_slots;
        return n >= chance_prefix && pos + n >= plan.lives[life].start + plan.ring_slots &&
               fits_lap(back, rest, life, depth + 1);
    }
    bool fits(std::size_t pos, const std::string& probe) const { return common(pos, probe) == probe.size(); }
    std::size_t find_in(std::size_t from, std::size_t to, const std::string& probe) const {
        if (to > sent.size()) to = sent.size();
        if (from >= to) return std::string_view::npos;
        std::string_view window = sent.substr(from, to - from);
        auto it = std::search(window.begin(), window.end(),
                              std::boyer_moore_horspool_searcher(probe.begin(), probe.end()));
        return it == window.end() ? std::string_view::npos : from + static_cast<std::size_t>(it - window.begin());
    }

    // Where the stream goes on, for the log bytes from `x` that do not fit
    // at `at`; the rules in the order of their likelihood.
    // With `whole_record`, a record that parted from the stream at its
    // start is looked for as a whole, and only near by.
    jump_kind resync(std::size_t x, std::size_t* target, bool whole_record) {
        const std::string probe = probe_from(x, whole_record);
        if (probe.empty()) return no_jump;
        const std::size_t life = life_of(at);
        const std::size_t n = plan.ring_slots;
        const std::size_t end = life_end(life);
        for (std::size_t pos = at + n; pos < end; pos += n)
            if (fits_lap(pos, probe, life, 0)) return *target = pos, lap_jump;
        for (std::size_t l = life + 1; l < plan.lives.size() && l <= life + 3; ++l) {
            std::size_t start = plan.lives[l].start;
            std::size_t found = find_in(start, std::min(life_end(l), start + later_life_window) + probe.size(), probe);
            if (found != std::string_view::npos) return *target = found, fault_jump;
            // The run's first bytes, then whole laps on: it reads the ring
            // from slot 0, so it parts from the stream only by whole laps.
            for (std::size_t pos = start, laps = 0; pos < life_end(l) && laps <= 64; pos += n, ++laps)
                if (fits_lap(pos, probe, l, 1)) return *target = pos, fault_jump;
        }
        // Pieces only near by: two overflows within a probe's length are
        // each a few laps long.
        if (!whole_record)
            for (std::size_t pos = at + n, laps = 1; pos < end && laps <= 64; pos += n, ++laps)
                if (fits_lap(pos, probe, life, 1)) return *target = pos, lap_jump;
        // Whole laps back, in pieces too: a reader racing the producer
        // that laps it reads a few bytes of the old lap between the new.
        for (std::size_t laps = 1; laps <= 64 && at >= plan.lives[life].start + laps * n; ++laps)
            if (fits_lap(at - laps * n, probe, life, whole_record ? 0 : 1)) return *target = at - laps * n, back_jump;
        if (!whole_record) {
            // One wide search per record: bytes after a failed one are
            // counted as foreign until the record ends or a rule fits.
            if (open_searches >= open_search_limit || searched_in_record) return no_jump;
            ++open_searches;
        }
        std::size_t found = find_in(at + 1, at + (whole_record ? search_near : search_ahead), probe);
        if (found != std::string_view::npos) return *target = found, odd_jump;
        const std::size_t reach = whole_record ? search_near : search_behind;
        std::size_t behind = at > reach ? at - reach : 0;
        found = find_in(behind, at + probe.size() - 1, probe);
        if (!whole_record && found == std::string_view::npos) searched_in_record = true;
        if (found != std::string_view::npos) {
            // The last place behind, the likeliest re-read.
            std::size_t last = found;
            while ((found = find_in(last + 1, at + probe.size() - 1, probe)) != std::string_view::npos) last = found;
            return *target = last, back_jump;
        }
        return no_jump;
    }

    void mark(std::size_t from, std::size_t to, std::uint8_t flag) {
        for (std::size_t l = line_of(from); l < lines && line_start[l] <= to; ++l) flags[l] |= flag;
    }

    std::string where(std::size_t record, std::size_t x) const {
        char text[200];
        std::size_t begin = x;
        while (begin > 0 && log[begin - 1] != '\n') --begin;
        std::string shown;
        for (std::size_t i = begin; i < log.size() && log[i] != '\n' && shown.size() < 60; ++i)
            shown += log[i] == '\r' ? '|' : log[i];
        std::snprintf(text, sizeof text, "record %zu (log byte %zu, \"%s\"), stream byte %zu (line %zu)", record, x,
                      shown.c_str(), at, line);
        return text;
    }

    void record_whole(std::size_t l) {
        ++report.whole_records;
        if (whole[l] == 0 && any_whole && l < furthest_line) flags[l] |= late_order;
        if (whole[l] < 255) ++whole[l];
        if (!any_whole || l > furthest_line) furthest_line = l;
        any_whole = true;
    }

    // The record [q, b): whole lines the quick way, the rest byte by byte.
    void walk_record(std::size_t record, std::size_t q, std::size_t b, unsigned carried, unsigned* jumps_here) {
        ++report.records;
        searched_in_record = false;
        const std::size_t length = b - q;
        if (length > 0 && line < lines && at == line_start[line] && line_start[line + 1] - at == length &&
            std::memcmp(sent.data() + at, log.data() + q, length) == 0) {
            record_whole(line);
            move_to(line_start[line + 1]);
            return;
        }
        struct run {
            std::size_t from, to;
        };
        std::vector<run> runs;
        std::size_t foreign = 0;
        std::size_t run_from = at;
        const std::size_t record_at = at;
        for (std::size_t x = q; x < b;) {
            if (at < sent.size() && log[x] == sent[at]) {
                advance_one();
                ++x;
                continue;
            }
            std::size_t target = 0;
            jump_kind kind = no_jump;
            if (runs.empty() && foreign == 0 && run_from == record_at && x - q < chance_prefix) {
                const std::size_t parted = at;
                move_to(record_at);
                kind = resync(q, &target, true);
                if (kind != no_jump) x = q;
                else move_to(parted);
            }
            if (at > run_from) runs.push_back({run_from, at});
            const std::size_t from = at;
            if (kind == no_jump) kind = resync(x, &target, false);
            switch (kind) {
            case no_jump:
                ++report.foreign_bytes;
                ++foreign;
                if (foreign == 1) problem("bytes that were never sent: " + where(record, x));
                ++x;
                run_from = at;
                continue;
            case lap_jump:
                if (flat_at(from)) {
                    ++report.overflow_jumps;
                } else {
                    ++report.paced_overflow_jumps;
                    problem("ring overflow in a paced phase: " + where(record, x));
                }
                mark(from, target, overflow_mark);
                break;
            case fault_jump: ++report.fault_jumps; break;
            case odd_jump:
                ++report.odd_jumps;
                problem("lost " + std::to_string(target - from) + " bytes, not whole laps of the ring: " +
                        where(record, x));
                break;
            case back_jump:
                ++report.backward_jumps;
                problem("back " + std::to_string(from - target) + " bytes in the stream: " + where(record, x));
                break;
            }
            *jumps_here |= 1u << kind;
            move_to(target);
            run_from = at;
        }
        if (at > run_from) runs.push_back({run_from, at});
        if (foreign == 0 && runs.size() == 1) {
            std::size_t l = line_of(runs[0].from);
            if (line_start[l] == runs[0].from && line_start[l + 1] == runs[0].to) {
                record_whole(l);
                return;
            }
        }
        for (const run& r : runs) mark(r.from, r.to - 1, covered);
        const unsigned jumps = *jumps_here | carried;
        if (jumps & (1u << lap_jump)) {
            ++report.torn_at_overflow;
        } else if (jumps & (1u << fault_jump)) {
            ++report.torn_at_fault;
        } else {
            ++report.torn_elsewhere;
            problem("torn record away from an overflow or a fault: " + where(record, q));
        }
    }

    void walk() {
        std::size_t q = 0, record = 0;
        // A jump that tore a record cut at the line reader's 80 bytes (no
        // CR at its end) tears the next record too: the rest of that line.
        unsigned carried = 0;
        while (q < log.size()) {
            std::size_t b = log.find('\n', q);
            if (b == std::string_view::npos) b = log.size();
            unsigned landed = 0;
            walk_record(record, q, b, carried, &landed);
            const bool cut = b > q && log[b - 1] != '\r';
            carried = cut ? (landed | carried) : 0;
            q = b + 1;
            ++record;
        }
    }

    void tally() {
        report.by_phase.assign(plan.phases.size(), {});
        report.by_interval.assign(plan.faults.size() + 1, {});
        std::size_t phase = 0, life = 0, interval = 0;
        for (std::size_t l = 0; l < lines; ++l) {
            const std::size_t start = line_start[l], end = line_start[l + 1];
            while (phase + 1 < plan.phases.size() && plan.phases[phase + 1].start <= start) ++phase;
            while (life + 1 < plan.lives.size() && plan.lives[life + 1].start <= start) ++life;
            while (interval < plan.faults.size() && plan.faults[interval] <= start) ++interval;
            const bool needed = end <= plan.lives[life].must_end;
            const bool flat = !plan.phases.empty() && plan.phases[phase].flat;
            soak_counts line_counts;
            line_counts.sent = 1;
            line_counts.needed = needed;
            if (whole[l] > 0) {
                line_counts.recorded = 1;
                line_counts.duplicated = whole[l] - 1u;
                line_counts.out_of_order = (flags[l] & late_order) != 0;
                if (whole[l] > 1)
                    problem("line " + std::to_string(l) + " (stream byte " + std::to_string(start) + ") is in the log " +
                            std::to_string(whole[l]) + " times");
                if (flags[l] & late_order)
                    problem("line " + std::to_string(l) + " (stream byte " + std::to_string(start) +
                            ") is in the log after a later line");
            } else {
                (flags[l] & covered ? line_counts.torn : line_counts.missing) = 1;
                if (!needed) {
                    line_counts.late_lost = 1;
                } else if (flat && (flags[l] & overflow_mark)) {
                    line_counts.overflow_lost = 1;
                } else {
                    line_counts.unexplained = 1;
                    problem(std::string(flags[l] & covered ? "torn" : "missing") + " needed line " +
                            std::to_string(l) + " (stream byte " + std::to_string(start) + ", " +
                            (flat ? "flat out" : "paced") + ", life " + std::to_string(life) + ")");
                }
            }
            for (soak_counts* c : {plan.phases.empty() ? nullptr : &report.by_phase[phase],
                                   &report.by_interval[interval], &report.total}) {
                if (!c) continue;
                c->sent += line_counts.sent;
                c->needed += line_counts.needed;
                c->recorded += line_counts.recorded;
                c->torn += line_counts.torn;
                c->missing += line_counts.missing;
                c->duplicated += line_counts.duplicated;
                c->out_of_order += line_counts.out_of_order;
                c->overflow_lost += line_counts.overflow_lost;
                c->late_lost += line_counts.late_lost;
                c->unexplained += line_counts.unexplained;
            }
        }
    }
};

}  // namespace

bool soak_report::clean() const {
    return total.unexplained == 0 && total.duplicated == 0 && total.out_of_order == 0 && torn_elsewhere == 0 &&
           paced_overflow_jumps == 0 && odd_jumps == 0 && backward_jumps == 0 && foreign_bytes == 0;
}

soak_report soak_match(const soak_plan& plan, std::string_view log) {
    walker w(plan, log);
    w.split_lines();
    w.walk();
    w.tally();
    return w.report;
}

std::string soak_counts_text(const soak_counts& c) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "sent %zu, needed %zu, recorded %zu, missing %zu, torn %zu, duplicated %zu, out of order %zu; "
                  "not recorded: %zu lost to ring overflow, %zu after the last end line, %zu unexplained",
                  c.sent, c.needed, c.recorded, c.missing, c.torn, c.duplicated, c.out_of_order, c.overflow_lost,
                  c.late_lost, c.unexplained);
    return text;
}
