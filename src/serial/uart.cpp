// UART port driver: programs an 8250 through port I/O, sends bytes with a
// time limit, reads the line status and the received byte, and hooks the
// port's IRQ through the 8259.
#include "serial/uart.h"

#include <cctype>
#include <cstdio>

#include "platform/pc.h"
#include "platform/program_exit.h"

namespace {

// Per port index: the UART's I/O base.
const std::uint16_t aux_port_base[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// Per index modulo 2: entry 0 is IRQ 4 (COM1, COM3), entry 1 IRQ 3 (COM2,
// COM4). The 8259's specific end of interrupt is 0x60 + IRQ.
const std::uint16_t aux_irq_vector[2] = {0x0C, 0x0B};
const std::uint16_t aux_irq_eoi[2] = {0x64, 0x63};
const std::uint16_t aux_irq_unmask[2] = {0xEF, 0xF7};   // ANDed into the mask register
const std::uint16_t aux_irq_mask[2] = {0x10, 0x08};     // ORed into it

// UART register offsets.
constexpr unsigned reg_data = 0;           // receiver buffer / transmitter holding / divisor low
constexpr unsigned reg_int_enable = 1;     // interrupt enable / divisor high
constexpr unsigned reg_line_control = 3;
constexpr unsigned reg_modem_control = 4;
constexpr unsigned reg_line_status = 5;

constexpr unsigned pic_command = 0x20;
constexpr unsigned pic_mask_register = 0x21;

// Line status bits.
constexpr unsigned lsr_data_ready = 0x01;
constexpr unsigned lsr_errors = 0x0E;      // overrun, parity, framing
constexpr unsigned lsr_thr_empty = 0x20;

constexpr unsigned long send_limit_ticks = 9;

struct aux_driver_state {
    interrupt_routine saved_vector[2] = {nullptr, nullptr};
    std::uint16_t line_status = 0;   // the line status register as aux_data_ready last read it
};
aux_driver_state aux_driver;

// The index is masked so that a bad one cannot reach outside the tables;
// aux_setup refuses it before any register is touched.
unsigned port_register(int port, unsigned offset) { return aux_port_base[port & 3] + offset; }
int irq_entry(int port) { return port & 1; }

// Ticks from `start` to `now`; the count starts again from 0 at midnight.
unsigned long ticks_since(unsigned long start, unsigned long now) {
    return now >= start ? now - start : now + bios_ticks_per_day - start;
}

}  // namespace

void aux_setup(int port, std::uint32_t baud, char parity, int data_bits, int stop_bits) {
    if (port < 0 || port > 3) fatal_exit(1, stdout, "aux_setup: Illegal port value %d\n", port);

    unsigned line_control = 0;
    switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'E': line_control |= 0x18; break;   // parity on, even
    case 'O': line_control |= 0x08; break;   // parity on, odd
    default: break;                          // no parity
    }
    line_control |= stop_bits == 1 ? 0x00 : 0x04;
    line_control |= data_bits == 7 ? 0x02 : 0x03;

    // The 8250's clock is 1.8432 MHz, divided by 16 per bit.
    std::uint32_t divisor = baud ? 1843200u / (16u * baud) : 0;

    // While the divisor latch is selected, offset +0 is not the receiver
    // buffer: the receive routine must not run.
    disable();
    outportb(port_register(port, reg_line_control), 0x80);
    outportb(port_register(port, reg_data), static_cast<unsigned char>(divisor & 0xFF));
    outportb(port_register(port, reg_int_enable), static_cast<unsigned char>((divisor >> 8) & 0xFF));
    outportb(port_register(port, reg_line_control), 0x00);
    outportb(port_register(port, reg_line_control), static_cast<unsigned char>(line_control));
    enable();
    // DTR, RTS, OUT1, and OUT2, which connects the UART's interrupt output to its IRQ line.
    outportb(port_register(port, reg_modem_control), 0x0F);
}

int aux_send_byte(int byte, int port) {
    unsigned long start = bios_ticks();
    for (;;) {
        if (inportb(port_register(port, reg_line_status)) & lsr_thr_empty) {
            outportb(port_register(port, reg_data), static_cast<unsigned char>(byte));
            return 1;
        }
        if (ticks_since(start, bios_ticks()) >= send_limit_ticks) return 0;
        pc_idle();
    }
}

int aux_data_ready(int port) {
    aux_driver.line_status = inportb(port_register(port, reg_line_status));
    return aux_driver.line_status & lsr_data_ready;
}

int aux_read_byte(int port) {
    int byte = inportb(port_register(port, reg_data));
    unsigned errors = aux_driver.line_status & lsr_errors;
    return errors ? byte | static_cast<int>(errors << 8) : byte;
}

void aux_set_int_enable(int value, int port) {
    outportb(port_register(port, reg_int_enable), static_cast<unsigned char>(value));
}

void pic_end_of_interrupt(int port) { outportb(pic_command, static_cast<unsigned char>(aux_irq_eoi[irq_entry(port)])); }

void pic_unmask_irq(int port) {
    unsigned mask = inportb(pic_mask_register);
    outportb(pic_mask_register, static_cast<unsigned char>(mask & aux_irq_unmask[irq_entry(port)]));
}

void pic_mask_irq(int port) {
    unsigned mask = inportb(pic_mask_register);
    outportb(pic_mask_register, static_cast<unsigned char>(mask | aux_irq_mask[irq_entry(port)]));
}

void aux_install_isr(void (*routine)(), int port) {
    disable();
    aux_driver.saved_vector[irq_entry(port)] = getvect(aux_irq_vector[irq_entry(port)]);
    setvect(aux_irq_vector[irq_entry(port)], routine);
    pic_unmask_irq(port);
    // A byte already waiting would never raise an interrupt of its own.
    if (aux_data_ready(port)) aux_read_byte(port);
    aux_set_int_enable(0x01, port);   // received data only
    enable();
}

void aux_remove(int port) {
    disable();
    pic_mask_irq(port);
    setvect(aux_irq_vector[irq_entry(port)], aux_driver.saved_vector[irq_entry(port)]);
    outportb(port_register(port, reg_modem_control), 0x00);   // DTR, RTS, OUT1, OUT2 off
    enable();
}

void aux_driver_reset() { aux_driver = aux_driver_state{}; }
