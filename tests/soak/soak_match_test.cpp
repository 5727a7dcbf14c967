// The soak's checker on small streams whose damage is known: it must accept
// what the ring's overflow and a fault may do, and catch everything else.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "soak/soak_match.h"

namespace {

constexpr std::size_t ring = 1000;   // a small ring, so that laps fit in a short stream

// Counter-like lines: data lines of random samples, an end line now and
// then; about 40 kB in all.
std::string make_stream() {
    std::uint64_t state = 7;
    auto next = [&] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        return z ^ (z >> 27);
    };
    std::string sent;
    for (int n = 0; n < 800; ++n) {
        if (n % 9 == 8) {
            sent += "F " + std::to_string(n % 4 + 1) + " " + std::to_string(1000 + n) + "\r";
            continue;
        }
        std::string line = "D ";
        for (int k = 0, pairs = 8 + static_cast<int>(next() % 30); k < pairs; ++k) {
            line += static_cast<char>(0x40 | (next() & 0x3F));
            line += static_cast<char>(0x30 | (next() & 0x0F));
        }
        sent += line + "\r";
    }
    return sent;
}

// What velk writes for the bytes it took from the ring: a record at each CR
// or after 80 bytes, each followed by LF.
std::string records_of(const std::string& taken) {
    std::string log;
    std::size_t count = 0;
    for (char c : taken) {
        log += c;
        if (++count == 80 || c == '\r') {
            log += '\n';
            count = 0;
        }
    }
    return log;
}

// The offset just after the n-th CR from `from`.
std::size_t after_lines(const std::string& s, std::size_t from, int n) {
    for (; n > 0; --n) from = s.find('\r', from) + 1;
    return from;
}

struct scenario {
    std::string sent, log;
    soak_plan plan;
    scenario() : sent(make_stream()) {
        plan.ring_slots = ring;
        plan.lives = {{0, sent.size()}};
        plan.phases = {{0, true}};
    }
    std::string piece(std::size_t from, std::size_t to) const { return sent.substr(from, to - from); }
};

struct match_case {
    const char* name;
    std::function<void(scenario&)> build;
    bool clean;
    std::function<void(const soak_report&)> check;
};

const std::size_t mid = 20000;   // a place in the middle of a line

TEST(soak_match, tells_ring_overflow_and_faults_from_every_other_damage) {
    const match_case cases[] = {
        {"everything recorded", [](scenario& s) { s.log = records_of(s.sent); }, true,
         [](const soak_report& r) {
             EXPECT_EQ(r.total.recorded, r.total.sent);
             EXPECT_EQ(r.whole_records, r.records);
         }},
        {"a gap of three laps, flat out",
         [](scenario& s) { s.log = records_of(s.piece(0, mid) + s.piece(mid + 3 * ring, s.sent.size())); }, true,
         [](const soak_report& r) {
             EXPECT_EQ(r.overflow_jumps, 1u);
             EXPECT_GE(r.total.overflow_lost, 40u);
             EXPECT_EQ(r.total.overflow_lost, r.total.sent - r.total.recorded);
             EXPECT_GE(r.torn_at_overflow, 1u);
         }},
        {"two overflows ten bytes apart",
         [](scenario& s) {
             s.log = records_of(s.piece(0, mid) + s.piece(mid + ring, mid + ring + 10) +
                                s.piece(mid + 3 * ring + 10, s.sent.size()));
         },
         true,
         [](const soak_report& r) {
             EXPECT_EQ(r.overflow_jumps, 2u);
             EXPECT_EQ(r.foreign_bytes, 0u);
             EXPECT_EQ(r.total.overflow_lost, r.total.sent - r.total.recorded);
         }},
        {"a gap of three laps, paced",
         [](scenario& s) {
             s.plan.phases = {{0, false}};
             s.log = records_of(s.piece(0, mid) + s.piece(mid + 3 * ring, s.sent.size()));
         },
         false,
         [](const soak_report& r) {
             EXPECT_EQ(r.paced_overflow_jumps, 1u);
             EXPECT_GE(r.total.unexplained, 40u);
         }},
        {"a gap that is no whole number of laps",
         [](scenario& s) { s.log = records_of(s.piece(0, mid) + s.piece(mid + ring + 37, s.sent.size())); }, false,
         [](const soak_report& r) {
             EXPECT_EQ(r.odd_jumps, 1u);
             EXPECT_GE(r.total.unexplained, 20u);
         }},
        {"a record written twice",
         [](scenario& s) {
             std::size_t a = after_lines(s.sent, 0, 100), b = after_lines(s.sent, a, 1);
             s.log = records_of(s.piece(0, b) + s.piece(a, s.sent.size()));
         },
         false, [](const soak_report& r) { EXPECT_EQ(r.total.duplicated, 1u); }},
        {"two records swapped",
         [](scenario& s) {
             std::size_t a = after_lines(s.sent, 0, 100), b = after_lines(s.sent, a, 1), c = after_lines(s.sent, b, 1);
             s.log = records_of(s.piece(0, a) + s.piece(b, c) + s.piece(a, b) + s.piece(c, s.sent.size()));
         },
         false, [](const soak_report& r) { EXPECT_EQ(r.total.out_of_order, 1u); }},
        {"bytes never sent",
         [](scenario& s) { s.log = records_of(s.piece(0, mid) + "Xx?" + s.piece(mid, s.sent.size())); }, false,
         [](const soak_report& r) {
             EXPECT_EQ(r.foreign_bytes, 3u);
             EXPECT_EQ(r.torn_elsewhere, 1u);
         }},
        {"a fault: the unwritten rest of a run is lost, the next run appends",
         [](scenario& s) {
             std::size_t must = after_lines(s.sent, 0, 350), next = after_lines(s.sent, must, 4);
             s.plan.lives = {{0, must}, {next, s.sent.size()}};
             s.plan.faults = {next};
             s.log = records_of(s.piece(0, must)) + records_of(s.piece(next, s.sent.size()));
         },
         true,
         [](const soak_report& r) {
             EXPECT_EQ(r.fault_jumps, 1u);
             EXPECT_EQ(r.total.late_lost, 4u);
             EXPECT_EQ(r.by_interval.size(), 2u);
             EXPECT_EQ(r.by_interval[0].late_lost, 4u);
             EXPECT_EQ(r.by_interval[1].recorded, r.by_interval[1].sent);
         }},
        // The next run's first line is an end line, too short to be told
        // by itself.
        {"a fault, then whole laps lost just after the next run took its first line",
         [](scenario& s) {
             std::size_t must = after_lines(s.sent, 0, 350), next = after_lines(s.sent, must, 9),
                         first = after_lines(s.sent, next, 1);
             s.plan.lives = {{0, must}, {next, s.sent.size()}};
             s.plan.faults = {next};
             s.log = records_of(s.piece(0, must)) +
                     records_of(s.piece(next, first) + s.piece(first + 3 * ring, s.sent.size()));
         },
         true,
         [](const soak_report& r) {
             EXPECT_EQ(r.fault_jumps, 1u);
             EXPECT_EQ(r.overflow_jumps, 1u);
             EXPECT_GE(r.total.overflow_lost, 40u);
         }},
        {"a fault that lost a line before the last end line",
         [](scenario& s) {
             std::size_t lost = after_lines(s.sent, 0, 300), must = after_lines(s.sent, 0, 350),
                         next = after_lines(s.sent, must, 2);
             s.plan.lives = {{0, must}, {next, s.sent.size()}};
             s.log = records_of(s.piece(0, lost)) + records_of(s.piece(after_lines(s.sent, lost, 1), must)) +
                     records_of(s.piece(next, s.sent.size()));
         },
         false,
         [](const soak_report& r) {
             EXPECT_EQ(r.total.unexplained, 1u);
             EXPECT_EQ(r.total.late_lost, 2u);
         }},
        // A reader that goes on past a lapping producer: it reads a lap
        // ahead, then the old lap's rest, then the bytes it read ahead again.
        {"a reader that passes the producer",
         [](scenario& s) {
             const std::size_t ahead = 300;
             s.log = records_of(s.piece(0, mid) + s.piece(mid + ring, mid + ring + ahead) +
                                s.piece(mid + ahead, s.sent.size()));
         },
         false,
         [](const soak_report& r) {
             EXPECT_EQ(r.backward_jumps, 1u);
             EXPECT_GE(r.total.duplicated, 3u);
         }},
        // A reader racing a producer that laps it: a few bytes of the new
        // lap, a dozen of the old one, then the new lap again.
        {"a dozen bytes a lap back between two overflows",
         [](scenario& s) {
             s.log = records_of(s.piece(0, mid) + s.piece(mid + ring, mid + ring + 20) + s.piece(mid + 20, mid + 32) +
                                s.piece(mid + ring + 32, s.sent.size()));
         },
         false,
         [](const soak_report& r) {
             EXPECT_EQ(r.backward_jumps, 1u);
             EXPECT_EQ(r.foreign_bytes, 0u);
             EXPECT_EQ(r.odd_jumps, 0u);
         }},
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s;
        c.build(s);
        s.plan.sent = s.sent;
        const soak_report report = soak_match(s.plan, s.log);
        EXPECT_EQ(report.clean(), c.clean) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(report.total.sent, 800u);
        c.check(report);
    }
}

}  // namespace
