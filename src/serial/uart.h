// UART port driver for the PC's four serial ports (8250-class UARTs behind
// the 8259 interrupt controller), reached through port I/O.
//
// Every operation takes the port as an index 0..3 (COM1..COM4). The frame
// in use is always even parity, 7 data bits, 1 stop bit; only the speed
// changes.
//
// Thread: the program thread, except aux_data_ready, aux_read_byte and
// pic_end_of_interrupt, which the receive routine calls with interrupts
// disabled.
#pragma once

#include <cstdint>

// Programs rate and frame. A bad index prints "aux_setup: Illegal port
// value %d\n" on stdout (after the terminal is restored) and exits with 1.
void aux_setup(int port, std::uint32_t baud, char parity, int data_bits, int stop_bits);
// 1 when the byte was written to the transmitter, 0 when it did not become
// free within 9 timer ticks.
int aux_send_byte(int byte, int port);
int aux_data_ready(int port);
int aux_read_byte(int port);
void aux_set_int_enable(int value, int port);
void pic_end_of_interrupt(int port);
void pic_unmask_irq(int port);
void pic_mask_irq(int port);
void aux_install_isr(void (*routine)(), int port);
void aux_remove(int port);

// Forgets the saved vectors and the remembered line status (tests).
void aux_driver_reset();
