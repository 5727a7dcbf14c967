// The receive ring behind rx_interrupt, and the line reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/console_state.h"
#include "serial_fixture.h"

namespace {

struct ring_fixture : serial_fixture {
    void SetUp() override {
        serial_fixture::SetUp();
        link_open(1);
    }
};

std::string pattern(std::size_t count, unsigned start = 0) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>((start + i * 7) % 256);
    return text;
}

std::string drain_ring() {
    std::string text;
    for (int byte; (byte = rx_get_byte()) >= 0;) text += static_cast<char>(byte);
    return text;
}

TEST_F(ring_fixture, an_empty_ring_gives_minus_one) { EXPECT_EQ(rx_get_byte(), -1); }

struct overflow_case {
    std::size_t sent;
    std::size_t readable;   // the newest bytes, (sent modulo 32767)
};

class ring_overflow : public ring_fixture, public ::testing::WithParamInterface<overflow_case> {};

TEST_P(ring_overflow, the_reader_sees_the_newest_sent_modulo_32767_bytes) {
    std::string sent = pattern(GetParam().sent);
    deliver(0, sent);
    EXPECT_EQ(drain_ring(), sent.substr(sent.size() - GetParam().readable));
}

INSTANTIATE_TEST_SUITE_P(counts, ring_overflow,
                         ::testing::Values(overflow_case{32766, 32766}, overflow_case{32767, 0},
                                           overflow_case{32767 + 5, 5}),
                         [](const auto& param_info) { return "sent_" + std::to_string(param_info.param.sent); });

// The reader has seen head at 100 and taken one byte; then the routine
// laps it, up to slot 50 of the next lap. The reader sees only the newest
// bytes, as if it had looked at head for every byte: slots 1 to 49 of the
// new lap, and nothing of the old lap's slots 50 to 99 behind head.
TEST_F(ring_fixture, a_reader_lapped_after_it_looked_takes_only_the_newest_bytes) {
    const std::size_t slots = 32767;
    const std::string sent = pattern(100 + slots - 50, 1);
    deliver(0, sent.substr(0, 100));
    ASSERT_EQ(rx_get_byte(), static_cast<unsigned char>(sent[0]));
    deliver(0, sent.substr(100));
    const std::string taken = drain_ring();
    ASSERT_EQ(taken.size(), 49u);
    EXPECT_EQ(taken, sent.substr(slots + 1, 49));
    deliver(0, "E\r");
    EXPECT_EQ(drain_ring(), "E\r");
}

TEST_F(ring_fixture, bytes_in_the_last_two_slots_and_then_slot_zero_read_in_order) {
    deliver(0, pattern(32765));
    EXPECT_EQ(drain_ring().size(), 32765u);   // head and tail now at 32765
    deliver(0, "xyz\r");                      // slots 32765, 32766, 0, 1
    EXPECT_EQ(drain_ring(), "xyz\r");
}

TEST_F(ring_fixture, a_byte_with_a_parity_or_framing_error_is_stored_like_any_other) {
    deliver(0, "P", lsr_parity_error);
    deliver(0, "F", lsr_framing_error);
    deliver(0, "O", lsr_overrun);
    EXPECT_EQ(drain_ring(), "PFO");
}

struct line_case {
    const char* name;
    std::string input;
    int maximum;
    std::vector<std::string> lines;
};

class read_line_cases : public ring_fixture, public ::testing::WithParamInterface<line_case> {};

TEST_P(read_line_cases, cuts_at_the_maximum_or_after_the_cr) {
    const line_case& c = GetParam();
    deliver(0, c.input);
    for (const std::string& expected : c.lines) {
        std::vector<char> buffer(static_cast<std::size_t>(c.maximum) + 2, '#');
        char* line = rx_read_line(buffer.data(), c.maximum);
        ASSERT_EQ(line, buffer.data());
        EXPECT_EQ(std::string(line), expected);
        EXPECT_EQ(buffer[expected.size()], '\0');
    }
    EXPECT_EQ(rx_get_byte(), -1);
}

const std::string d78 = "D" + std::string(78, 'a');
const std::string c85 = "D" + std::string(84, 'b');

INSTANTIATE_TEST_SUITE_P(
    inputs, read_line_cases,
    ::testing::Values(line_case{"eighty_with_cr", d78 + "\r", 80, {d78 + "\r"}},
                      line_case{"eighty_five_before_cr", c85 + "\r", 80, {c85.substr(0, 80), c85.substr(80) + "\r"}},
                      line_case{"maximum_zero_reads_one_byte", "AB", 0, {"A", "B"}},
                      line_case{"cr_lf_gives_the_lf_as_next_line_start", "S 1\r\nF 1\r", 80, {"S 1\r", "\nF 1\r"}},
                      line_case{"empty_line", "\r", 80, {"\r"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ring_fixture, escape_while_nothing_waits_returns_nothing_and_other_keys_are_thrown_away) {
    char buffer[82];
    console_push_key('x');
    console_push_extended_key(59);
    console_push_key(27);
    console_push_key('y');
    EXPECT_EQ(rx_read_line(buffer, 80), nullptr);
    EXPECT_EQ(getch(), 'y');   // keys after the Escape stay
}

TEST_F(ring_fixture, escape_takes_effect_only_when_the_ring_runs_empty) {
    char buffer[82];
    deliver(0, "AB\rCD");
    console_push_key(27);
    ASSERT_NE(rx_read_line(buffer, 80), nullptr);
    EXPECT_STREQ(buffer, "AB\r");
    EXPECT_TRUE(console_key_waiting());
    // "CD" is stored, then the ring is empty: the Escape ends the wait, and
    // the unfinished line's bytes are lost to the reader.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(rx_read_line(buffer, 80), nullptr);
    EXPECT_EQ(std::string(buffer, 3), "CD#");
    deliver(0, "E\r");
    EXPECT_STREQ(rx_read_line(buffer, 80), "E\r");
}

TEST_F(ring_fixture, rx_read_line_sleeps_until_a_byte_arrives_from_another_thread) {
    std::atomic<bool> reading{false};
    std::thread counter([&] {
        while (!reading) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        deliver(0, "S 0001\r");
    });
    char buffer[82];
    reading = true;
    char* line = rx_read_line(buffer, 80);
    counter.join();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "S 0001\r");
}

std::atomic<int> held_routine_calls{0};
std::atomic<bool> held_routine_release{false};

// rx_interrupt, held up after its third byte, as in a long burst of
// receive interrupts.
void held_routine() {
    rx_interrupt();
    if (++held_routine_calls == 3)
        while (!held_routine_release) std::this_thread::yield();
}

// A reader that has looked at the ring once during a burst takes the rest
// of the burst as not yet arrived, and is woken for it when the burst ends:
// nothing is lost or reordered, and the reader does not chase the routine.
TEST_F(ring_fixture, a_reader_that_looked_during_a_burst_gets_the_rest_when_it_ends) {
    held_routine_calls = 0;
    held_routine_release = false;
    setvect(0x0C, held_routine);
    byte_feeder feeder(0, "ABCDEF\r");
    while (held_routine_calls.load() < 3) std::this_thread::yield();
    EXPECT_EQ(drain_ring(), "ABC");
    EXPECT_EQ(rx_get_byte(), -1);
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held_routine_release = true;
    });
    char buffer[82];
    char* line = rx_read_line(buffer, 80);
    release.join();
    feeder.join();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "DEF\r");
}

// While the counter sends, a reset leaves an empty ring or one that holds
// only bytes that arrived after it: what is read is a gap-free run of the
// stream that ends with its last byte.
TEST_F(ring_fixture, rx_reset_while_the_counter_sends_leaves_a_consistent_tail) {
    constexpr int total = 20000;
    std::atomic<int> sent{0};
    std::thread counter([&] {
        for (int i = 0; i < total; ++i) {
            deliver(0, std::string(1, static_cast<char>(i % 251)));
            sent.store(i + 1);
        }
    });
    while (sent.load() < total / 2) std::this_thread::yield();
    int sent_before_reset = sent.load();
    rx_reset();
    counter.join();
    std::string rest = drain_ring();
    ASSERT_FALSE(rest.empty());
    EXPECT_LE(rest.size(), static_cast<std::size_t>(total - sent_before_reset));
    for (std::size_t i = 1; i < rest.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(rest[i]), (static_cast<unsigned char>(rest[i - 1]) + 1) % 251) << i;
    EXPECT_EQ(static_cast<unsigned char>(rest.back()), (total - 1) % 251);
}

// The receiving thread and the reader run at once: every byte arrives, in
// order. The sender stays within the ring's capacity, so that the test does
// not depend on the scheduler.
TEST_F(ring_fixture, a_reader_keeping_up_gets_every_byte_in_order) {
    constexpr std::size_t total = 200000;
    constexpr std::size_t chunk = 4000;
    std::string sent;
    for (std::size_t i = 0; i < total; ++i) sent += static_cast<char>(i * 7 % 255 + 1);   // no NUL
    sent.back() = '\r';   // the last line ends
    std::atomic<std::size_t> taken{0};
    std::thread counter([&] {
        for (std::size_t at = 0; at < total; at += chunk) {
            while (at - taken.load() > 16000) std::this_thread::yield();
            deliver(0, sent.substr(at, chunk));
        }
    });
    std::string got;
    char buffer[82];
    while (got.size() < total) {
        char* line = rx_read_line(buffer, 80);
        ASSERT_NE(line, nullptr);
        got += line;
        taken.store(got.size());
    }
    counter.join();
    EXPECT_EQ(got, sent);
}

}  // namespace
