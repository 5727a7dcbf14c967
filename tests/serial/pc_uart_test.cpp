// The PC stand-in under the driver: when a received byte reaches the
// interrupt routine, the 8259's in-service rule, and the BIOS tick count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "serial_fixture.h"

namespace {

std::atomic<int> routine_calls{0};

// A routine that takes the byte and acknowledges, as rx_interrupt does.
void counting_routine() {
    ++routine_calls;
    aux_data_ready(0);
    aux_read_byte(0);
    pic_end_of_interrupt(0);
}

// A routine that takes the byte but never sends the end of interrupt.
void forgetful_routine() {
    ++routine_calls;
    aux_data_ready(0);
    aux_read_byte(0);
}

bool wait_for(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct gate_case {
    const char* name;
    void (*close)();   // undoes one condition of the receive interrupt
    void (*open)();    // puts it back
};

class receive_gate : public serial_fixture, public ::testing::WithParamInterface<gate_case> {};

// The routine runs only with IER bit 0, OUT2, the IRQ unmasked and a
// vector; a byte that arrives while one is missing waits in the receiver
// buffer and is delivered when it comes back.
TEST_P(receive_gate, a_byte_waits_until_the_interrupt_can_reach_the_routine) {
    routine_calls = 0;
    aux_setup(0, 2400, 'E', 7, 1);
    aux_install_isr(counting_routine, 0);
    GetParam().close();
    byte_feeder feeder(0, "QR");
    ASSERT_TRUE(wait_for([] { return (inportb(0x3FD) & 0x01) != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(routine_calls.load(), 0);
    GetParam().open();
    feeder.join();
    EXPECT_EQ(routine_calls.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    conditions, receive_gate,
    ::testing::Values(gate_case{"interrupt_enable", [] { outportb(0x3F9, 0x00); }, [] { outportb(0x3F9, 0x01); }},
                      gate_case{"out2", [] { outportb(0x3FC, 0x07); }, [] { outportb(0x3FC, 0x0F); }},
                      gate_case{"pic_mask", [] { pic_mask_irq(0); }, [] { pic_unmask_irq(0); }},
                      gate_case{"vector", [] { setvect(0x0C, nullptr); }, [] { setvect(0x0C, counting_routine); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(serial_fixture, without_an_end_of_interrupt_the_irq_stays_in_service) {
    routine_calls = 0;
    aux_setup(0, 2400, 'E', 7, 1);
    aux_install_isr(forgetful_routine, 0);
    byte_feeder feeder(0, "ab");
    ASSERT_TRUE(wait_for([] { return routine_calls.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(routine_calls.load(), 1);
    outportb(0x20, 0x0B);   // OCW3: read the in-service register
    EXPECT_EQ(inportb(0x20), 0x10);
    outportb(0x20, 0x64);   // specific end of interrupt for IRQ 4
    feeder.join();
    EXPECT_EQ(routine_calls.load(), 2);
}

TEST_F(serial_fixture, with_the_divisor_latch_selected_offset_zero_is_the_divisor) {
    aux_setup(0, 300, 'E', 7, 1);
    outportb(0x3FB, 0x80);
    EXPECT_EQ(inportb(0x3F8), 0x80);
    EXPECT_EQ(inportb(0x3F9), 0x01);
    outportb(0x3FB, 0x1A);
    EXPECT_EQ(inportb(0x3F9), 0x00);   // the interrupt enable register again
}

struct tick_case {
    const char* name;
    long long midnight_offset_ms;
    long long elapsed_ns;
    unsigned long ticks;
};

class bios_tick_count : public ::testing::TestWithParam<tick_case> {};

TEST_P(bios_tick_count, counts_at_18_2_hz_from_midnight_and_wraps) {
    EXPECT_EQ(bios_ticks_at(GetParam().midnight_offset_ms, GetParam().elapsed_ns), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(
    times, bios_tick_count,
    ::testing::Values(tick_case{"midnight", 0, 0, 0}, tick_case{"one_second", 1000, 0, 18},
                      tick_case{"one_hour_later", 0, 3600LL * 1000000000LL, 65543},
                      tick_case{"last_moment_of_the_day", 86399999, 999999, 0x1800AF},
                      tick_case{"past_midnight", 86399990, 20000000, 0},
                      tick_case{"a_second_past_midnight", 86399000, 2000000000LL, 18},
                      tick_case{"days_later", 1000, 5LL * 86400 * 1000000000LL, 18}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(bios_ticks_real, stays_within_a_day_and_moves_on) {
    unsigned long first = bios_ticks();
    EXPECT_LT(first, bios_ticks_per_day);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    unsigned long later = bios_ticks();
    EXPECT_NE(later, first);
}

}  // namespace
