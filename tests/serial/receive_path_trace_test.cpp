// One byte's way from the device to the line reader, as a trace: the bytes
// a receiving thread hands in, each port access of the receive routine, the
// interrupts taken and the ring's positions, compared as text lines. It is
// the walk of docs/receive-path.md, checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "serial_fixture.h"

namespace {

std::string ring_line() {
    const rx_ring_view ring = rx_ring_peek();
    char text[80];
    std::snprintf(text, sizeof text, "ring head %u lap %u, tail %u lap %u", ring.head, ring.write_lap, ring.tail,
                  ring.read_lap);
    return text;
}

struct receive_trace : serial_fixture {
    std::vector<std::string> lines;
    void SetUp() override {
        serial_fixture::SetUp();
        link_open(1);
        pc_trace(true, true);
        lines = {ring_line()};
    }
    void TearDown() override {
        pc_trace(false);
        serial_fixture::TearDown();
    }
    void take_trace() {
        for (auto& line : pc_trace_take()) lines.push_back(line);
        lines.push_back(ring_line());
    }
    void byte_in(unsigned char byte) {
        char text[16];
        std::snprintf(text, sizeof text, "byte %02X", byte);
        lines.push_back(text);
        deliver(0, std::string(1, static_cast<char>(byte)));
        take_trace();
    }
};

TEST_F(receive_trace, a_line_from_the_device_to_the_line_reader) {
    // link_open: the ring emptied (a new lap for both sides), COM1 at 2400
    // 7E1, the routine in vector 0C.
    const unsigned lap = rx_ring_peek().write_lap;
    for (unsigned char byte : std::string("F1\r")) byte_in(byte);
    char line[82];
    ASSERT_NE(rx_read_line(line, 80), nullptr);
    lines.push_back("rx_read_line \"F1\\r\"");
    take_trace();
    EXPECT_STREQ(line, "F1\r");

    const std::string l = " lap " + std::to_string(lap);
    // Each byte: the UART latches it and raises IRQ 4, which the 8259 lets
    // through (unmasked, none in service) to the routine in vector 0C; the
    // routine reads the line status (61: data ready, transmitter empty), the
    // receiver buffer, and ends the interrupt with the specific EOI of IRQ 4 (64).
    // The byte is then in the ring: head one on, tail still where it was.
    const std::vector<std::string> expected = {
        "ring head 0" + l + ", tail 0" + l,
        "byte 46", "interrupt IRQ4 vector 0C", "in 3FD 61", "in 3F8 46", "out 020 64",
        "ring head 1" + l + ", tail 0" + l,
        "byte 31", "interrupt IRQ4 vector 0C", "in 3FD 61", "in 3F8 31", "out 020 64",
        "ring head 2" + l + ", tail 0" + l,
        "byte 0D", "interrupt IRQ4 vector 0C", "in 3FD 61", "in 3F8 0D", "out 020 64",
        "ring head 3" + l + ", tail 0" + l,
        // The reader takes the line up to its CR; no port is touched.
        "rx_read_line \"F1\\r\"",
        "ring head 3" + l + ", tail 3" + l,
    };
    EXPECT_EQ(lines, expected);
}

// The lap rule: when the routine laps a reader, the bytes it overwrote are
// gone, and the reader goes on in the routine's lap with the newest bytes,
// never back to older ones.
TEST_F(receive_trace, a_lapped_reader_goes_on_with_the_newest_bytes_in_whole_laps) {
    pc_trace(false);
    const unsigned lap = rx_ring_peek().write_lap;
    constexpr unsigned slots = 32767;
    deliver(0, std::string(slots, 'a') + "bc");
    lines = {ring_line()};
    lines.push_back("take " + std::string(1, static_cast<char>(rx_get_byte())));
    lines.push_back("take " + std::string(1, static_cast<char>(rx_get_byte())));
    lines.push_back("take " + std::to_string(rx_get_byte()));
    lines.push_back(ring_line());
    const std::string now = " lap " + std::to_string(lap), next = " lap " + std::to_string(lap + 1);
    const std::vector<std::string> expected = {
        // Head wrapped to slot 2 of the next lap; the reader still at slot 0
        // of its lap, whose bytes were all overwritten.
        "ring head 2" + next + ", tail 0" + now,
        "take b",   // slot 0 holds a byte of the next lap: the reader moves there
        "take c",
        "take -1",  // slot 2 of the next lap is not stored yet: empty
        "ring head 2" + next + ", tail 2" + next,
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
