// Receive ring and line reader: every byte the counter sends is stored by
// rx_interrupt in rx_ring the moment it arrives; the program takes bytes
// out one at a time or a line at a time.
#pragma once

#include <cstdint>

extern std::int16_t comm_port_index;   // 0..3, the open port, set by link_open

// Empties the ring, programs the port (2400 baud, 7E1), installs rx_interrupt.
// A number outside 1..4 ends the program with exit code 1.
void link_open(int port_number);
void rx_interrupt();
int rx_get_byte();     // 0..255, or -1 when the ring is empty
void rx_reset();
// One line of at most `maximum` bytes (its CR kept) with a NUL after it, or
// nullptr when Escape was pressed while no byte was waiting. Blocks without
// busy-waiting.
char* rx_read_line(char* buffer, int maximum);
