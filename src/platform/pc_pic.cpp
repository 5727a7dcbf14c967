// The 8259 interrupt controller of the PC stand-in: the interrupt mask
// register at 0x21, end-of-interrupt commands and OCW3 register selection
// at 0x20. Only the two serial IRQs (3 and 4) are ever requested.
#include "platform/pc_machine.h"

namespace {

// Bits of the IRQs whose UART has a byte waiting with its receive interrupt
// enabled and OUT2 on: the request register.
std::uint8_t requests() {
    std::uint8_t bits = 0;
    for (int index = 0; index < 4; ++index) {
        pc_uart_state& uart = pc_machine.uart[index];
        bool waiting = uart.latched.load() != uart.taken.load();
        if (waiting && (uart.ier.load() & 0x01) && (uart.mcr.load() & 0x08))
            bits = static_cast<std::uint8_t>(bits | (1u << uart_irq(index)));
    }
    return bits;
}

// Changes are made under the interrupt lock, so that a receiving thread
// that is about to run a routine sees them whole.
void apply_write(unsigned port, unsigned char value) {
    if (port == 0x21) {
        pc_machine.pic_mask.store(value, std::memory_order_relaxed);
        gate_changed();
    } else if ((value & 0xE0) == 0x60) {
        // OCW2 specific end of interrupt, 0x60 + IRQ number.
        std::uint8_t bit = static_cast<std::uint8_t>(1u << (value & 7));
        pc_machine.pic_in_service.store(static_cast<std::uint8_t>(pc_machine.pic_in_service.load(std::memory_order_relaxed) & ~bit),
                                        std::memory_order_relaxed);
    } else if ((value & 0xE0) == 0x20) {
        // OCW2 non-specific end of interrupt: the highest priority
        // (lowest numbered) IRQ in service.
        std::uint8_t in_service = pc_machine.pic_in_service.load(std::memory_order_relaxed);
        pc_machine.pic_in_service.store(static_cast<std::uint8_t>(in_service & (in_service - 1)),
                                        std::memory_order_relaxed);
    } else if ((value & 0x18) == 0x08 && (value & 0x02)) {
        // OCW3 with "read register" set: bit 0 picks the in-service register.
        pc_machine.pic_read_in_service.store((value & 0x01) != 0);
    }
}

[[gnu::noinline]] void locked_write(unsigned port, unsigned char value) {
    interrupt_lock_take();
    apply_write(port, value);
    interrupt_lock_give();
}

}  // namespace

unsigned char pic_read(unsigned port) {
    if (port == 0x21) return pc_machine.pic_mask.load();
    return pc_machine.pic_read_in_service.load() ? pc_machine.pic_in_service.load() : requests();
}

void pic_write(unsigned port, unsigned char value) {
    // An interrupt routine's end of interrupt, once for every received
    // byte, already runs under the lock.
    if (pc_holds_interrupt_lock) {
        apply_write(port, value);
    } else {
        locked_write(port, value);
    }
    if (!pc_in_interrupt) machine_changed();
}
