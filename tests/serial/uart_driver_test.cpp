// The UART driver against the PC stand-in: register writes in order (the
// port trace), what reaches the device, the 9-tick send limit, error bits,
// and the interrupt hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/program_exit.h"
#include "serial_fixture.h"

namespace {

using lines = std::vector<std::string>;

// Each row pairs aux_setup's arguments with the register bytes and device text they must give. The
// bytes are two-digit upper-case hex strings because they are joined straight into the expected
// trace lines.
struct setup_case {
    int port;
    unsigned baud;
    char parity;
    int data_bits;
    int stop_bits;
    // The divisor is 115200 / baud, split into two bytes. 2400 baud gives 48 = 0x30, so "30" and
    // "00"; 300 baud gives 384 = 0x0180, so "80" and "01", the one row that needs the high byte.
    const char* divisor_low;
    const char* divisor_high;
    // In this UART register bits 0-1 hold the data length, bit 2 two stop bits, bit 3 parity on
    // and bit 4 even parity. 7E1 is 0x02 + 0x08 + 0x10 = 0x1A, 7O1 drops bit 4 for 0x0A, and 7E2
    // adds 0x04 for 0x1E.
    const char* line_control;
    const char* device_frame;   // what the last set_line gives the device
};

class aux_setup_registers : public serial_fixture, public ::testing::WithParamInterface<setup_case> {};

// Comparing the whole trace as one vector checks order and completeness together, so an extra or
// swapped port write fails as surely as a wrong value. Five of the six writes lie between disable
// and enable; only the modem control write follows.
TEST_P(aux_setup_registers, writes_in_order_with_interrupts_off_from_first_to_fifth) {
    const setup_case& c = GetParam();
    static const char* bases[] = {"3F", "2F", "3E", "2E"};
    // The base is the port address without its last hex digit, which picks the register: "3F" +
    // "B" is 3FB, the line control register of the first port.
    std::string base = bases[c.port];
    pc_trace(true);
    aux_setup(c.port, c.baud, c.parity, c.data_bits, c.stop_bits);
    // Writing 80 to line control sets the divisor latch bit, which turns registers 8 and 9 into
    // the divisor bytes. Writing 00 turns them back into the data and interrupt enable registers,
    // so the divisor writes have to stand between the two.
    lines expected = {
        "disable",
        "out " + base + "B 80",
        "out " + base + "8 " + c.divisor_low,
        "out " + base + "9 " + c.divisor_high,
        "out " + base + "B 00",
        "out " + base + "B " + c.line_control,
        "enable",
        "out " + base + "C 0F",
    };
    EXPECT_EQ(pc_trace_take(), expected);
    lines device = fake_device_take(fake[c.port]);
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device[device.size() - 2], c.device_frame);
    EXPECT_EQ(device.back(), "modem dtr=1 rts=1");
}

// The rows also pin down the fallbacks: a parity letter other than E or O in either case means
// none, data lengths 5 and 6 become 8, and a stop bit count of 0 is treated as 2.
INSTANTIATE_TEST_SUITE_P(
    rates_and_frames, aux_setup_registers,
    ::testing::Values(setup_case{0, 2400, 'E', 7, 1, "30", "00", "1A", "line 2400 7E1"},
                      setup_case{0, 300, 'E', 7, 1, "80", "01", "1A", "line 300 7E1"},
                      setup_case{1, 1200, 'E', 7, 1, "60", "00", "1A", "line 1200 7E1"},
                      setup_case{2, 4800, 'E', 7, 1, "18", "00", "1A", "line 4800 7E1"},
                      setup_case{3, 9600, 'E', 7, 1, "0C", "00", "1A", "line 9600 7E1"},
                      setup_case{0, 19200, 'E', 7, 1, "06", "00", "1A", "line 19200 7E1"},
                      setup_case{0, 2400, 'e', 7, 1, "30", "00", "1A", "line 2400 7E1"},
                      setup_case{0, 2400, 'O', 7, 1, "30", "00", "0A", "line 2400 7O1"},
                      setup_case{0, 2400, 'o', 7, 1, "30", "00", "0A", "line 2400 7O1"},
                      setup_case{0, 2400, 'N', 7, 1, "30", "00", "02", "line 2400 7N1"},
                      setup_case{0, 2400, 'X', 7, 1, "30", "00", "02", "line 2400 7N1"},
                      setup_case{0, 2400, 'E', 8, 1, "30", "00", "1B", "line 2400 8E1"},
                      setup_case{0, 2400, 'E', 5, 1, "30", "00", "1B", "line 2400 8E1"},
                      setup_case{0, 2400, 'E', 6, 1, "30", "00", "1B", "line 2400 8E1"},
                      setup_case{0, 2400, 'E', 7, 2, "30", "00", "1E", "line 2400 7E2"},
                      setup_case{0, 2400, 'E', 7, 0, "30", "00", "1E", "line 2400 7E2"}),
    [](const auto& param_info) {
        const setup_case& c = param_info.param;
        // Test names must be unique and hold only letters, digits and underscores. The "lower_"
        // tag keeps 'e' and 'E' rows apart by more than case: port 0, 2400, 'e', 7, 1 becomes
        // com1_2400_7lower_e1.
        return "com" + std::to_string(c.port + 1) + "_" + std::to_string(c.baud) + "_" + std::to_string(c.data_bits) +
               (c.parity >= 'a' ? "lower_" : "") + std::string(1, c.parity) + std::to_string(c.stop_bits);
    });

TEST_F(serial_fixture, aux_setup_passes_the_transient_frame_and_the_final_one_to_the_device) {
    aux_setup(0, 9600, 'E', 7, 1);
    // Line control 0x00 between the divisor and the frame is 5N1 for a moment.
    EXPECT_EQ(fake_device_take(fake[0]), (lines{"line 9600 5N1", "line 9600 7E1", "modem dtr=1 rts=1"}));
    // A second identical setup still passes through 5N1, so both frame lines come again. DTR and
    // RTS are already on, and the device gets no new modem line.
    aux_setup(0, 9600, 'E', 7, 1);
    EXPECT_EQ(fake_device_take(fake[0]), (lines{"line 9600 5N1", "line 9600 7E1"}));
    EXPECT_EQ(pc_uart_line(0).baud, 9600u);
}

TEST_F(serial_fixture, a_bad_index_in_aux_setup_ends_the_program_before_any_register_is_touched) {
    // link_open counts ports from 1 and aux_setup from 0, so 5 and 0 arrive as 4 and -1, one step
    // outside either end of the range 0 to 3.
    for (int number : {5, 0}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        // The call under test ends the process, so it runs in a child whose standard output is a
        // pipe. The parent then judges the text and the exit code.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            pc_trace(true);
            // Runs before the message, as the terminal's restore does.
            at_program_exit([] {
                // rx_reset's disable/enable may show; no port write or vector change may.
                bool untouched = getvect(0x0C) == nullptr && getvect(0x0B) == nullptr && inportb(0x21) == 0xB8;
                for (const std::string& line : pc_trace_take())
                    if (line != "disable" && line != "enable") untouched = false;
                std::printf("%s\n", untouched ? "untouched" : "touched");
            });
            link_open(number);
            std::printf("returned\n");
            // _exit neither flushes stdio nor runs exit handlers, so the text must be flushed by
            // hand. Code 3 tells a link_open that came back from the expected exit with 1.
            std::fflush(stdout);
            _exit(3);
        }
        // The parent has to close its own write end, or the read loop would never see the end of
        // the pipe after the child is gone.
        close(out[1]);
        std::string text;
        char buffer[256];
        ssize_t count;
        while ((count = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
        close(out[0]);
        int status = 0;
        // Waiting comes after the pipe is drained, so a child with much to say cannot block on a
        // full pipe while the parent waits for it.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << number;
        EXPECT_EQ(text, "untouched\naux_setup: Illegal port value " + std::to_string(number - 1) + "\n");
    }
}

struct send_case {
    const char* name;
    // The BIOS tick count runs from 0 to 0x1800AF and then starts again at 0. From 0x1800AB the
    // wrap comes at the fifth tick, inside the nine-tick limit; from 0x1800AF it comes at the
    // first.
    unsigned long start;
};

class aux_send_limit : public serial_fixture, public ::testing::WithParamInterface<send_case> {};

TEST_P(aux_send_limit, a_busy_transmitter_gives_up_after_nine_ticks_without_writing) {
    fake_clock::install(GetParam().start);
    fake[0].transmitter_free = false;
    pc_trace(true);
    EXPECT_EQ(aux_send_byte('A', 0), 0);
    EXPECT_EQ(fake_clock::idles.load(), 9);
    // The empty trace shows that no port was written and interrupts were not switched during the
    // wait; the empty device list shows that the byte did not go out late either.
    EXPECT_TRUE(pc_trace_take().empty());
    EXPECT_TRUE(fake_device_take(fake[0]).empty());
}

INSTANTIATE_TEST_SUITE_P(start_times, aux_send_limit,
                         ::testing::Values(send_case{"morning", 100}, send_case{"across_midnight", 0x1800AB},
                                           send_case{"last_tick_of_the_day", 0x1800AF}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(serial_fixture, aux_send_byte_writes_once_the_transmitter_is_free) {
    fake_clock::install(0x1800AE);
    EXPECT_EQ(aux_send_byte('A', 0), 1);
    EXPECT_EQ(fake_clock::idles.load(), 0);
    EXPECT_EQ(fake_device_take(fake[0]), lines{"send 41"});

    // Free after three ticks: sent then, within the limit.
    fake[0].transmitter_free = false;
    fake_clock::install(0x1800AE);
    fake_clock::frees = &fake[0];
    // The transmitter comes free at the third idle call. Counting from 0x1800AE, those ticks are
    // 0x1800AF, 0 and 1, so this successful wait also crosses midnight.
    fake_clock::free_after = 3;
    EXPECT_EQ(aux_send_byte(13, 0), 1);
    EXPECT_EQ(fake_clock::idles.load(), 3);
    EXPECT_EQ(fake_device_take(fake[0]), lines{"send 0D"});
}

// The high byte is the line status error bits moved up by eight: parity 0x04 becomes 0x0400, and
// framing with parity 0x0C becomes 0x0C00. The break bit 0x10 is not passed on, so break with
// framing gives just 0x0800.
struct error_case {
    unsigned char line_errors;
    int high_byte;
};

class aux_read_errors : public serial_fixture, public ::testing::WithParamInterface<error_case> {};

// Reading the line status clears its error bits in the UART, so the driver
// takes them from what aux_data_ready remembered.
TEST_P(aux_read_errors, error_bits_come_from_the_remembered_line_status) {
    // The feeder pairs each character with its own error bits: 'A' carries the case's errors and
    // 'B' none. Reading 'B' afterwards shows that remembered errors do not leak into the next
    // byte.
    byte_feeder feeder(0, "AB", {GetParam().line_errors, 0});
    while (!aux_data_ready(0)) std::this_thread::yield();
    EXPECT_EQ(inportb(0x3FD) & 0x1E, 0);   // cleared by the read in aux_data_ready
    EXPECT_EQ(aux_read_byte(0), 'A' | GetParam().high_byte);
    while (!aux_data_ready(0)) std::this_thread::yield();
    EXPECT_EQ(aux_read_byte(0), 'B');   // a clean byte has a high byte of 0
    feeder.join();
}

INSTANTIATE_TEST_SUITE_P(line_errors, aux_read_errors,
                         ::testing::Values(error_case{0, 0}, error_case{lsr_overrun, 0x0200},
                                           error_case{lsr_parity_error, 0x0400},
                                           error_case{lsr_framing_error, 0x0800},
                                           error_case{lsr_framing_error | lsr_parity_error, 0x0C00},
                                           error_case{lsr_break | lsr_framing_error, 0x0800}),
                         [](const auto& param_info) {
                             char name[24];
                             std::snprintf(name, sizeof name, "line_status_%02X", param_info.param.line_errors);
                             return std::string(name);
                         });

// The two routines do nothing because just their addresses are compared, to tell which one the
// vector holds.
void previous_routine() {}
void new_routine() {}

// The mask starts as B8, and a cleared bit lets an interrupt line through. Ports 0 and 2 clear bit
// 4 (B8 to A8) and use vector 8 + 4 = 0C; ports 1 and 3 clear bit 3 (B8 to B0) and use 8 + 3 = 0B.
struct hook_case {
    int port;
    const char* vector;
    const char* mask_after_install;
    const char* base;
};

class aux_hook : public serial_fixture, public ::testing::WithParamInterface<hook_case> {};

TEST_P(aux_hook, install_and_remove_with_interrupts_disabled) {
    const hook_case& c = GetParam();
    int vector = std::stoi(c.vector, nullptr, 16);
    setvect(vector, previous_routine);
    pc_trace(true);
    aux_install_isr(new_routine, c.port);
    // The order matters: the vector is in place before the mask lets the line through, and the
    // UART is told to raise interrupts last, so no interrupt can reach the old routine.
    EXPECT_EQ(pc_trace_take(), (lines{"disable", std::string("setvect ") + c.vector,
                                      std::string("out 021 ") + c.mask_after_install,
                                      std::string("out ") + c.base + "9 01", "enable"}));
    EXPECT_EQ(getvect(vector), new_routine);

    aux_remove(c.port);
    // Removal masks the line before it puts the old vector back, so the restored routine is not
    // called for this UART. Writing 00 to modem control then drops DTR and RTS.
    EXPECT_EQ(pc_trace_take(), (lines{"disable", "out 021 B8", std::string("setvect ") + c.vector,
                                      std::string("out ") + c.base + "C 00", "enable"}));
    EXPECT_EQ(getvect(vector), previous_routine);
    EXPECT_EQ(inportb(std::stoi(std::string(c.base) + "9", nullptr, 16)), 0x01);   // IER keeps its value
    lines device = fake_device_take(fake[c.port]);
    EXPECT_EQ(device.back(), "modem dtr=0 rts=0");
}

INSTANTIATE_TEST_SUITE_P(ports, aux_hook,
                         ::testing::Values(hook_case{0, "0C", "A8", "3F"}, hook_case{1, "0B", "B0", "2F"},
                                           hook_case{2, "0C", "A8", "3E"}, hook_case{3, "0B", "B0", "2E"}),
                         [](const auto& param_info) { return "com" + std::to_string(param_info.param.port + 1); });

TEST_F(serial_fixture, ports_one_and_three_share_a_saved_vector_and_two_and_four_the_other) {
    for (auto [first, second, vector] : {std::tuple{0, 2, 0x0C}, std::tuple{1, 3, 0x0B}}) {
        setvect(vector, previous_routine);
        aux_install_isr(new_routine, first);
        aux_install_isr(rx_interrupt, second);   // saves new_routine over first's entry
        // Each pair has one saved entry, and removing does not restore what it held before. Both
        // removals therefore write back new_routine, the value saved by the second install.
        aux_remove(second);
        EXPECT_EQ(getvect(vector), new_routine);
        aux_remove(first);
        EXPECT_EQ(getvect(vector), new_routine) << "the entry is shared, so previous_routine is gone";
    }
}

TEST_F(serial_fixture, a_byte_waiting_at_install_is_dropped_and_never_reaches_the_routine) {
    aux_setup(0, 2400, 'E', 7, 1);
    // The loop below waits for bit 0 of the line status, data ready, so the byte is in the UART
    // before the hook goes in. Without the wait it could arrive afterwards and count as a normal
    // byte.
    byte_feeder stale(0, "Z");
    while (!(inportb(0x3FD) & 0x01)) std::this_thread::yield();
    comm_port_index = 0;
    aux_install_isr(rx_interrupt, 0);
    stale.join();   // taken by the install's read
    EXPECT_EQ(rx_get_byte(), -1);
    // A second byte shows that the hook works after the drop: -1 above means an empty buffer, and
    // now 'Y' comes through the interrupt routine.
    deliver(0, "Y");
    EXPECT_EQ(rx_get_byte(), 'Y');
}

}  // namespace
