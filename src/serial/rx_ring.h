// Receive ring and line reader: every byte the counter sends is stored by
// rx_interrupt in rx_ring the moment it arrives; the program takes bytes
// out one at a time or a line at a time.
//
// Threads. rx_interrupt runs on the thread that delivers a byte to the UART
// (the receiving thread of the port's device, or a test), under the
// interrupt lock (pc.h), and is the ring's only producer: it alone advances
// head. Everything else here runs on the program thread, the only consumer:
// rx_get_byte and rx_read_line advance tail. link_open and rx_reset take the
// interrupt lock around their changes, so they never meet the routine's
// store-and-advance half done. docs/receive-path.md follows one byte from
// the device to rx_read_line.
#pragma once

#include <cstdint>

extern std::int16_t comm_port_index;   // 0..3, the open port, set by link_open

// Empties the ring, programs the port (2400 baud, 7E1), installs rx_interrupt.
// A number outside 1..4 ends the program with exit code 1. Program thread.
void link_open(int port_number);
// The receive routine: reads the line status and the byte, stores the byte
// at head, advances head (a new lap when it wraps), ends the interrupt.
// Delivering thread, under the interrupt lock.
void rx_interrupt();
int rx_get_byte();     // 0..255, or -1 when the ring is empty. Program thread.
// False when rx_get_byte would find the ring empty now; takes nothing.
// Program thread.
bool rx_byte_waiting();
// Waits once, at most `timeout_ms`, for anything to happen (a byte, a key,
// a break); true when a byte is waiting then. A key already waiting ends
// it at once. Program thread.
bool rx_wait_for_byte(int timeout_ms);
void rx_reset();       // empties the ring: a new lap for both sides. Program thread.
// One line of at most `maximum` bytes (its CR kept) with a NUL after it, or
// nullptr when Escape was pressed while no byte was waiting. Blocks without
// busy-waiting. Program thread.
char* rx_read_line(char* buffer, int maximum);

// The ring's positions as they stand, for tests and traces: the next slot
// the routine stores into and its lap, the next slot the reader takes and
// its lap. Any thread; not a consistent snapshot while bytes arrive.
struct rx_ring_view {
    unsigned head, write_lap, tail, read_lap;
};
rx_ring_view rx_ring_peek();
// What slot `position` (0..32766) holds: the byte in bits 0..7, the lap in
// which it was stored above them. For tests; any thread.
std::uint32_t rx_ring_slot(unsigned position);
constexpr unsigned rx_ring_slots = 32767;
