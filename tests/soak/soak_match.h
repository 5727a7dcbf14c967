// The soak's checker: walks the log and the bytes sent on the counter's line
// together and says, line by line, what reached the log.
//
// What velk may do to the stream, and so what the walk accepts:
// - A recording run (a "life": from the emptying of the receive ring at the
//   start of a run to the fault that ended it) takes bytes from the ring in
//   ring-slot order. When the reader falls behind, the producer overwrites
//   unread slots, and the reader goes on with the newest bytes: its next
//   byte is then a whole number of laps (32767 bytes) further on in the
//   stream. So within a life the log may jump forward by k * 32767 bytes,
//   and nowhere else; such a jump tears the record it lands in.
// - A fault ends a life: what velk had read but not yet written, and what
//   was still in the ring or the line, is gone; the next run appends to the
//   same log. So at a fault the log may jump to the start of a later life,
//   or whole laps into it when that run was overrun soon after it began.
// - Every line up to the last end line sent (early enough) before the fault
//   that ended its life is "needed": it must be in the log whole, except,
//   in a flat-out phase, a line that a ring overflow overwrote.
// Anything else is a violation: a needed line lost other than by overflow,
// a line recorded twice, a line recorded after a later one, a torn record
// away from an overflow or a fault, bytes that were never sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct soak_plan {
    std::string_view sent;   // every byte written to the line, in order
    struct life {
        std::size_t start;      // offset of its first byte in `sent`
        std::size_t must_end;   // bytes [start, must_end) are needed in the log
    };
    std::vector<life> lives;   // in order; the first starts at 0
    struct phase {
        std::size_t start;
        bool flat;   // flat out (ring overflow allowed) or paced
    };
    std::vector<phase> phases;          // in order; the first starts at 0
    std::vector<std::size_t> faults;    // offset of each fault, in order: the reporting intervals end there
    std::size_t ring_slots = 32767;
};

// Lines, by where they were sent. Every line sent is recorded (whole, at
// least once), torn (only part of it in the log, or glued to another) or
// missing; a line not recorded was either needed or lost with its fault
// (late); a needed one was lost to an overflow (flat out) or unexplained.
struct soak_counts {
    std::size_t sent = 0, needed = 0;
    std::size_t recorded = 0, torn = 0, missing = 0;
    std::size_t duplicated = 0;     // extra whole copies of a line
    std::size_t out_of_order = 0;   // lines first recorded after a later line
    std::size_t overflow_lost = 0, late_lost = 0, unexplained = 0;
};

struct soak_report {
    std::vector<soak_counts> by_phase;      // one per plan phase
    std::vector<soak_counts> by_interval;   // up to each fault, then the rest
    soak_counts total;
    std::size_t records = 0, whole_records = 0;
    // Records that are no whole line, by where they are.
    std::size_t torn_at_overflow = 0, torn_at_fault = 0, torn_elsewhere = 0;
    // Places where the log and the stream part, by what explains them.
    std::size_t overflow_jumps = 0;         // k laps ahead in a flat-out phase
    std::size_t paced_overflow_jumps = 0;   // the same in a paced phase: a violation
    std::size_t fault_jumps = 0;            // to a later life
    std::size_t odd_jumps = 0;              // ahead by other than whole laps: a violation
    std::size_t backward_jumps = 0;         // back in the stream: a violation
    std::size_t foreign_bytes = 0;          // log bytes found nowhere near in the stream
    std::vector<std::string> problems;      // the first violations, with positions
    bool clean() const;
};

soak_report soak_match(const soak_plan& plan, std::string_view log);

// One line of figures, for the soak's printout.
std::string soak_counts_text(const soak_counts& counts);
