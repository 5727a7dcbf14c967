// The receive path's two ways on any reads: the input gives the steps (reads
// of any length and bytes, with error bits; takes; resets), and the whole
// reads stored at once must leave the ring, head, the laps, the UART, the
// 8259 and what the reader takes exactly as byte-by-byte delivery does.
//
// Input: a sequence of steps, each a code byte and two length bytes (low,
// high). Code % 4: 0 or 1 a read, 2 a take, 3 a reset. A read's bytes are
// the input's own bytes from the step on, round and round; with code bit
// 0x80, every ((code >> 2) & 7) + 1'th byte carries the error bits of
// another input byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../../tests/test_support/receive_paths.h"

namespace {

constexpr int ring = static_cast<int>(rx_ring_slots);
constexpr std::size_t most_steps = 48;
constexpr std::size_t most_bytes = 6 * rx_ring_slots;   // several laps, and a read longer than the ring

std::vector<receive_step> steps_of(const std::uint8_t* data, std::size_t size) {
    std::vector<receive_step> steps;
    std::size_t sent = 0;
    for (std::size_t at = 0; at + 3 <= size && steps.size() < most_steps; at += 3) {
        const unsigned code = data[at];
        const unsigned length = data[at + 1] | data[at + 2] << 8;
        receive_step step;
        switch (code % 4) {
        case 0:
        case 1: {
            step.kind = receive_step::send;
            std::size_t count = length % (2 * ring + 2);
            if (sent + count > most_bytes) count = most_bytes - sent;
            sent += count;
            step.bytes.resize(count);
            for (std::size_t i = 0; i < count; ++i) step.bytes[i] = data[(at + i) % size];
            if (code & 0x80) {
                std::size_t every = ((code >> 2) & 7) + 1;
                step.errors.assign(count, 0);
                for (std::size_t i = every - 1; i < count; i += every)
                    step.errors[i] = static_cast<unsigned char>(data[(at + 7 * i) % size] & 0x1E);
            }
            break;
        }
        case 2:
            step.kind = receive_step::take;
            step.count = static_cast<int>(length % (ring + 2));
            break;
        default: step.kind = receive_step::reset; break;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<receive_step> steps = steps_of(data, size);
    if (steps.empty()) return 0;
    receive_record per_byte = run_receive_steps(steps, false);
    receive_record whole = run_receive_steps(steps, true);
    std::string difference = receive_records_differ(whole, per_byte);
    if (!difference.empty()) {
        std::fprintf(stderr, "whole reads differ from byte by byte: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
