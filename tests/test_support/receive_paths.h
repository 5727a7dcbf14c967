// Both ways a read reaches the receive ring, run on the same steps: whole
// reads handed to rx_interrupt's run store (the routine installed itself),
// and byte by byte (a routine that only calls rx_interrupt, so the PC
// stand-in sees another routine and delivers each byte through it). After
// each step what a reader, the driver and the machine can see is written
// down as text, and at the end every slot of the ring with its lap, so
// that a difference shows where the two ways part. The tests and the fuzz
// target of the receive path share this.
//
// Steps run on the calling thread, which plays both the receiving thread
// (pc_uart_receive) and the program (rx_get_byte, rx_reset), so the reader
// comes in between reads, lagging as far as the steps say.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/pc_uart.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"

struct receive_step {
    enum kind_t { send, take, reset } kind = send;
    std::vector<unsigned char> bytes;    // send: one read from the device
    std::vector<unsigned char> errors;   // send: the line status error bits of each byte, or empty
    int count = 0;                       // take: bytes the reader tries to take
};

struct receive_record {
    std::vector<std::string> steps;   // one line per step
    // Each slot: its byte and its lap counted from the run's first (byte |
    // lap << 8), or not_stored when the slot was not stored in the run.
    std::vector<std::uint32_t> slots;
    static constexpr std::uint32_t not_stored = 0xFFFFFFFF;
};

namespace receive_paths_detail {

inline void per_byte_routine() { rx_interrupt(); }

constexpr std::uint32_t lap_mask = 0xFFFFFF;

// Laps counted from the run's first, so that two runs compare; -1 for a lap
// before it.
inline long relative_lap(std::uint32_t lap, std::uint32_t base) {
    std::uint32_t delta = (lap - base) & lap_mask;
    return delta < (lap_mask + 1) / 2 ? static_cast<long>(delta) : -1;
}

inline unsigned pic_register(unsigned char ocw3) {
    outportb(0x20, ocw3);
    return inportb(0x20);
}

// What a reader, the driver and the machine can see now. Reading the line
// status and the receiver buffer changes the UART the same way in both runs.
inline std::string observe(std::uint32_t base_lap, unsigned base_burst) {
    rx_ring_view view = rx_ring_peek();
    char text[200];
    unsigned status = inportb(0x3FD);
    unsigned buffer = inportb(0x3F8);
    unsigned driver_read = static_cast<unsigned>(aux_read_byte(0));
    std::snprintf(text, sizeof text,
                  "head %u lap %ld tail %u lap %ld | lsr %02X rbr %02X aux %04X iir %02X | isr %02X irr %02X | "
                  "bursts %u",
                  view.head, relative_lap(view.write_lap, base_lap), view.tail, relative_lap(view.read_lap, base_lap),
                  status, buffer, driver_read, inportb(0x3FA), pic_register(0x0B), pic_register(0x0A),
                  interrupt_burst_count() - base_burst);
    return text;
}

}  // namespace receive_paths_detail

// A freshly opened link on COM1 with no device behind it, receiving whole
// reads (the routine velk installs) or byte by byte (another routine).
inline void open_receive_path(bool whole_reads) {
    pc_set_clock(pc_clock_hooks{});
    pc_reset();
    aux_driver_reset();
    for (int index = 0; index < 4; ++index) pc_uart_attach(index, nullptr);
    link_open(1);
    if (!whole_reads) setvect(0x0C, receive_paths_detail::per_byte_routine);
}

// Runs the steps from a freshly opened link and records them.
inline receive_record run_receive_steps(const std::vector<receive_step>& steps, bool whole_reads) {
    using namespace receive_paths_detail;
    open_receive_path(whole_reads);
    // The receiver buffer keeps the last byte of any run before: both runs
    // begin with the same one taken.
    const unsigned char first = 0;
    pc_uart_receive(0, &first, nullptr, 1);
    rx_get_byte();
    const std::uint32_t base_lap = rx_ring_peek().write_lap;
    const unsigned base_burst = interrupt_burst_count();
    receive_record record;
    for (const receive_step& step : steps) {
        std::string line;
        switch (step.kind) {
        case receive_step::send: {
            const int count = static_cast<int>(step.bytes.size());
            int latched = pc_uart_receive(0, step.bytes.data(), step.errors.empty() ? nullptr : step.errors.data(),
                                          count);
            line = "send " + std::to_string(count) + " latched " + std::to_string(latched);
            break;
        }
        case receive_step::take:
            line = "take";
            for (int i = 0; i < step.count; ++i) line += " " + std::to_string(rx_get_byte());
            break;
        case receive_step::reset:
            rx_reset();
            line = "reset";
            break;
        }
        record.steps.push_back(line + " | " + observe(base_lap, base_burst));
    }
    record.slots.resize(rx_ring_slots);
    for (unsigned position = 0; position < rx_ring_slots; ++position) {
        std::uint32_t slot = rx_ring_slot(position);
        long lap = relative_lap(slot >> 8, base_lap);
        record.slots[position] =
            lap < 0 ? receive_record::not_stored : (slot & 0xFF) | static_cast<std::uint32_t>(lap) << 8;
    }
    return record;
}

// Where two records part, as text; empty when they agree.
inline std::string receive_records_differ(const receive_record& whole, const receive_record& per_byte) {
    if (whole.steps.size() != per_byte.steps.size()) return "different numbers of steps";
    for (std::size_t i = 0; i < whole.steps.size(); ++i) {
        const std::string& a = whole.steps[i];
        const std::string& b = per_byte.steps[i];
        if (a == b) continue;
        std::size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        std::size_t from = at > 60 ? at - 60 : 0;
        return "step " + std::to_string(i) + " parts at character " + std::to_string(at) +
               "\n whole:    " + a.substr(from, 160) + "\n per byte: " + b.substr(from, 160);
    }
    for (std::size_t position = 0; position < whole.slots.size(); ++position)
        if (whole.slots[position] != per_byte.slots[position])
            return "slot " + std::to_string(position) + ": whole " + std::to_string(whole.slots[position]) +
                   ", per byte " + std::to_string(per_byte.slots[position]);
    return "";
}
