// Placeholder until the serial driver lands; removed by it.
#include "serial/dumb_terminal.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"

std::int16_t comm_port_index = 0;
void aux_setup(int, std::uint32_t, char, int, int) {}
void aux_remove(int) {}
int aux_send_byte(int, int) { return 0; }
// Turns the port number into the index without checking it: 1 gives 0.
void link_open(int port_number) { comm_port_index = static_cast<std::int16_t>(port_number - 1); }
// The ring's answer for empty, so a polling caller finds no byte.
int rx_get_byte() { return -1; }
void rx_reset() {}
char* rx_read_line(char*, int) { return nullptr; }
void dumb_terminal() {}
