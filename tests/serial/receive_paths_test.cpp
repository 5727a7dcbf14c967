// Whole reads stored at once against the same reads byte by byte: ring,
// head, laps, the UART, the 8259 and what the reader takes agree after every
// step, also when the reader lags and the routine laps it, when a read is
// longer than the ring, and around resets. Then both ways with the reader
// on a thread of its own, taking bytes while the reads are stored: it takes
// only what byte-by-byte delivery lets a reader take.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "serial_fixture.h"
#include "test_support/receive_paths.h"

namespace {

using step = receive_step;
constexpr int slots = static_cast<int>(rx_ring_slots);

// A read of `count` bytes in a pattern that changes with the seed and the
// position, with CRs among them; every seed'th byte (seed > 1) has a parity
// error.
step send(int count, unsigned seed = 0) {
    step s{step::send, std::vector<unsigned char>(static_cast<std::size_t>(count)), {}, 0};
    for (std::size_t i = 0; i < s.bytes.size(); ++i)
        s.bytes[i] = static_cast<unsigned char>(i % 61 == 60 ? 13 : (seed * 131 + i * 7) % 256);
    if (seed > 1) {
        s.errors.assign(s.bytes.size(), 0);
        for (std::size_t i = seed - 1; i < s.errors.size(); i += seed) s.errors[i] = lsr_parity_error;
    }
    return s;
}
step take(int count) { return {step::take, {}, {}, count}; }
step reset() { return {step::reset, {}, {}, 0}; }

struct receive_case {
    const char* name;
    std::vector<step> steps;
};

const receive_case receive_cases[] = {
    {"one_byte_and_two_bytes", {send(1), take(2), send(2), take(3)}},
    {"a_line_read_as_it_arrives", {send(81, 3), take(40), take(50)}},
    {"fills_to_the_last_slot_that_can_be_told_apart", {send(slots - 1), take(slots)}},
    {"exactly_one_lap_reads_empty", {send(slots), take(5)}},
    {"a_read_longer_than_the_ring", {send(2 * slots + 123, 7), take(200)}},
    {"wraps_at_the_end_of_the_ring", {send(slots - 3), take(slots - 3), send(10), take(11)}},
    {"a_reader_lapped_after_it_looked", {send(100), take(1), send(slots + 50), take(120)}},
    {"a_lagging_reader_between_many_reads",
     {send(4000, 2), take(3), send(4000), take(3), send(4000, 5), take(3), send(4000), take(3), send(4000), take(3),
      send(4000), take(3), send(4000), take(3), send(4000), take(3), send(4000), take(60)}},
    {"a_reader_that_caught_up_then_waits", {send(10), take(12), send(10), take(10), take(1)}},
    {"resets_between_and_after_reads", {send(500), take(10), reset(), send(20), take(30), send(300), reset(), take(2)}},
    {"errors_on_the_last_byte_of_a_read", {send(4, 4), take(1), send(8, 8), take(8)}},
    {"an_empty_read", {send(0), take(1), send(3), take(4)}},
};

class receive_paths : public ::testing::TestWithParam<receive_case> {};

TEST_P(receive_paths, whole_reads_leave_everything_as_byte_by_byte) {
    receive_record per_byte = run_receive_steps(GetParam().steps, false);
    receive_record whole = run_receive_steps(GetParam().steps, true);
    EXPECT_EQ(receive_records_differ(whole, per_byte), "");
}

INSTANTIATE_TEST_SUITE_P(cases, receive_paths, ::testing::ValuesIn(receive_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The run store is velk's own routine's, for its own port only: with
// rx_interrupt opened on COM1, a byte on COM3 (the same IRQ) is not read by
// the routine, so it waits in the UART and nothing reaches the ring.
TEST_F(serial_fixture, a_read_on_another_port_of_the_irq_is_not_stored_by_the_run_store) {
    link_open(1);
    outportb(0x3E9, 0x01);   // COM3 raises its interrupt too: received data, OUT2
    outportb(0x3EC, 0x08);
    std::thread receiver([] {
        const unsigned char bytes[] = {'a', 'b', 'c'};
        pc_uart_receive(2, bytes, nullptr, 3);
    });
    while (!(inportb(0x3ED) & 0x01) && rx_ring_peek().head == 0) std::this_thread::yield();
    EXPECT_EQ(rx_ring_peek().head, 0u);
    EXPECT_EQ(inportb(0x3E8), 'a');
    pc_uart_set_cancel(2, true);
    receiver.join();
    pc_uart_set_cancel(2, false);
    EXPECT_EQ(rx_get_byte(), -1);
}

// The reader on its own thread. The byte at stream index i tells its lap
// (i / slots) from the others at its slot, so that each byte taken shows
// which lap it came from.
unsigned char concurrent_byte(std::size_t index) {
    return static_cast<unsigned char>((index / slots) * 97 + (index % slots) * 13);
}

// Read lengths from 1 to 4096, the same in both runs.
std::vector<int> read_splits(std::size_t total, unsigned seed) {
    std::vector<int> splits;
    unsigned state = seed;
    for (std::size_t sent = 0; sent < total;) {
        state = state * 1103515245u + 12345u;
        int length = static_cast<int>(1 + (state >> 8) % 4096);
        if (static_cast<std::size_t>(length) > total - sent) length = static_cast<int>(total - sent);
        splits.push_back(length);
        sent += static_cast<std::size_t>(length);
    }
    return splits;
}

// Whether the bytes taken are what a reader of byte-by-byte delivery could
// take: the k-th from slot k mod 32767, in the reader's lap or, after the
// routine lapped it, a later one; never an older byte than one taken. Empty
// when they are, else where not.
std::string check_taken(const std::vector<unsigned char>& taken, std::size_t total) {
    std::size_t jumped = 0;   // laps skipped by being lapped
    for (std::size_t k = 0; k < taken.size(); ++k) {
        std::size_t position = k % slots;
        std::size_t lap = k / slots + jumped;
        while (lap * slots + position < total && concurrent_byte(lap * slots + position) != taken[k]) ++lap;
        if (lap * slots + position >= total)
            return "byte " + std::to_string(k) + " (" + std::to_string(taken[k]) + ") was never sent at slot " +
                   std::to_string(position) + " in lap " + std::to_string(k / slots + jumped) + " or later";
        jumped = lap - k / slots;
    }
    return "";
}

struct concurrent_case {
    const char* name;
    bool whole_reads;
    bool reader_keeps_room;   // the device waits until the ring has room for its next read
};

class receive_paths_concurrent : public ::testing::TestWithParam<concurrent_case> {};

TEST_P(receive_paths_concurrent, the_reader_takes_only_what_byte_by_byte_delivery_shows_it) {
    const concurrent_case& c = GetParam();
    const std::size_t total = c.reader_keeps_room ? 300000 : 5 * static_cast<std::size_t>(slots) + 777;
    std::vector<unsigned char> stream(total);
    for (std::size_t i = 0; i < total; ++i) stream[i] = concurrent_byte(i);
    const std::vector<int> splits = read_splits(total, 29);

    open_receive_path(c.whole_reads);
    rx_reset();
    const std::uint32_t base_lap = rx_ring_peek().write_lap;
    std::atomic<std::size_t> taken_count{0};
    std::atomic<std::size_t> stored{0};   // bytes whose read has returned
    std::atomic<bool> sent_all{false};
    std::atomic<bool> reader_stuck{false};
    std::thread device([&] {
        std::size_t sent = 0;
        for (int length : splits) {
            if (c.reader_keeps_room)
                while (sent + static_cast<std::size_t>(length) >= taken_count.load() + slots && !reader_stuck.load())
                    std::this_thread::yield();
            pc_uart_receive(0, stream.data() + sent, nullptr, length);
            sent += static_cast<std::size_t>(length);
            stored.store(sent, std::memory_order_release);
        }
        sent_all.store(true);
    });
    std::vector<unsigned char> taken;
    taken.reserve(total);
    for (int empty_after_end = 0; empty_after_end < 2;) {
        const std::size_t known = stored.load(std::memory_order_acquire);
        int byte = rx_get_byte();
        if (byte < 0) {
            // Bytes of a read that has returned are in the ring: with room
            // kept, the reader must find them.
            if (c.reader_keeps_room && known > taken.size()) {
                ADD_FAILURE() << "the ring reads empty after " << taken.size() << " of " << known << " stored bytes";
                reader_stuck.store(true);
                break;
            }
            if (sent_all.load()) ++empty_after_end;
            std::this_thread::yield();
            continue;
        }
        taken.push_back(static_cast<unsigned char>(byte));
        taken_count.store(taken.size());
        // A reader that falls behind now and then, so that the routine laps it.
        if (!c.reader_keeps_room && taken.size() % 5000 == 0)
            for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    }
    device.join();

    EXPECT_EQ(check_taken(taken, total), "");
    if (c.reader_keeps_room) {
        EXPECT_EQ(taken.size(), total);
        EXPECT_TRUE(taken == stream) << "bytes lost or changed although the ring always had room";
    }
    rx_ring_view view = rx_ring_peek();
    EXPECT_EQ(view.head, total % slots);
    EXPECT_EQ((view.write_lap - base_lap) & 0xFFFFFF, total / slots);
    EXPECT_EQ(view.tail, view.head);
    // Every slot holds the last byte stored there, in its lap.
    for (std::size_t position = 0; position < static_cast<std::size_t>(slots); ++position) {
        std::size_t last = (total - 1 - position) / slots * slots + position;
        if (position >= total) break;
        std::uint32_t slot = rx_ring_slot(static_cast<unsigned>(position));
        ASSERT_EQ(slot & 0xFF, stream[last]) << "slot " << position;
        ASSERT_EQ(((slot >> 8) - base_lap) & 0xFFFFFF, last / slots) << "slot " << position;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, receive_paths_concurrent,
                         ::testing::Values(concurrent_case{"whole_reads_with_room", true, true},
                                           concurrent_case{"per_byte_with_room", false, true},
                                           concurrent_case{"whole_reads_lapped", true, false},
                                           concurrent_case{"per_byte_lapped", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
