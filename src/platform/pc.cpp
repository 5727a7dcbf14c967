/*
 * Decodes port numbers to the UART and 8259 emulation, and keeps the vector table, interrupt flag,
 * port trace and wake-up of parked threads in the shared pc_machine record. Port calls keep the
 * low 16 bits of the number and take a separate path while tracing. The interrupt flag is a mutex
 * paired with a per-thread flag that tells whether the caller holds it. Changes that may let a
 * waiting byte through end in machine_changed.
 */
#include "platform/pc.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "platform/pc_machine.h"

pc_machine_state pc_machine;

constinit thread_local bool pc_holds_interrupt_lock = false;

namespace {

// The four UART bases, 0x3F8, 0x2F8, 0x3E8 and 0x2E8, differ only in bits 8
// and 4: with those and the register offset (bits 0..2) masked off, each
// reads 0x2E8. A clear bit 8 adds 1 to the index (COM2, COM4), a clear bit 4
// adds 2 (COM3, COM4). Port I/O runs several times for every received byte,
// so the decoding is a mask and a compare rather than a search.
constexpr unsigned uart_decode_mask = 0xFEE8;
constexpr unsigned uart_decode_match = 0x2E8;

// Example: 0x2FD masks to 0x2E8 and matches; its bit 8 is clear and bit 4 set, giving index 1, and
// port & 7 gives register 5.
constexpr bool is_uart_port(unsigned port) { return (port & uart_decode_mask) == uart_decode_match; }
constexpr int uart_index_of(unsigned port) { return static_cast<int>(((~port >> 8) & 1u) | ((~port >> 3) & 2u)); }

static_assert(uart_index_of(0x3F8) == 0 && uart_index_of(0x2F8) == 1 && uart_index_of(0x3E8) == 2 &&
              uart_index_of(0x2E8) == 3);

// The traced write, out of line, so that the untraced one saves no registers.
[[gnu::noinline, gnu::cold]] void outportb_traced(unsigned port, unsigned char value) {
    // Recorded before the write is carried out, so lines the write itself leads to come after it.
    pc_trace_line("out %03X %02X", port, value);
    if (is_uart_port(port)) {
        uart_write(uart_index_of(port), port & 7, value);
    } else if (port == 0x20 || port == 0x21) {
        pic_write(port, value);
    }
}

[[gnu::noinline, gnu::cold]] unsigned char inportb_traced(unsigned port) {
    unsigned char value = 0xFF;
    if (is_uart_port(port)) {
        value = uart_read(uart_index_of(port), port & 7);
    } else if (port == 0x20 || port == 0x21) {
        value = pic_read(port);
    }
    if (pc_machine.trace_detail) pc_trace_line("in %03X %02X", port, value);
    return value;
}

}  // namespace

void pc_trace_line(const char* format, ...) {
    if (!pc_machine.trace_on.load(std::memory_order_relaxed)) return;
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(pc_machine.trace_lock);
    pc_machine.trace.emplace_back(text);
}

void pc_trace(bool on, bool detail) {
    std::lock_guard<std::mutex> guard(pc_machine.trace_lock);
    // Switching either way discards the recorded lines, so pc_trace_take must come before
    // pc_trace(false).
    pc_machine.trace.clear();
    pc_machine.trace_detail = on && detail;
    pc_machine.trace_on.store(on);
}

std::vector<std::string> pc_trace_take() {
    std::lock_guard<std::mutex> guard(pc_machine.trace_lock);
    std::vector<std::string> lines;
    lines.swap(pc_machine.trace);
    return lines;
}

unsigned char inportb(unsigned port) {
    port &= 0xFFFF;
    if (pc_tracing()) return inportb_traced(port);
    if (is_uart_port(port)) return uart_read(uart_index_of(port), port & 7);
    if (port == 0x20 || port == 0x21) return pic_read(port);
    return 0xFF;
}

void outportb(unsigned port, unsigned char value) {
    port &= 0xFFFF;
    if (pc_tracing()) {
        outportb_traced(port, value);
    } else if (is_uart_port(port)) {
        uart_write(uart_index_of(port), port & 7, value);
    } else if (port == 0x20 || port == 0x21) {
        pic_write(port, value);
    }
}

interrupt_routine getvect(int number) {
    return pc_machine.vectors[number & 0xFF].load(std::memory_order_acquire);
}

void setvect(int number, interrupt_routine routine) {
    if (pc_tracing()) pc_trace_line("setvect %02X", number & 0xFF);
    // The release store pairs with the acquire in getvect: whoever loads the routine also sees
    // what was written before it was installed. The store precedes both notices, so a thread they
    // rouse finds the new vector.
    pc_machine.vectors[number & 0xFF].store(routine, std::memory_order_release);
    gate_changed();
    machine_changed();
}

void interrupt_lock_take() {
    // Locking a std::mutex twice on one thread is undefined, so a repeated take must return here.
    if (pc_holds_interrupt_lock) return;
    pc_machine.lock_waiters.fetch_add(1);
    pc_machine.interrupt_lock.lock();
    pc_machine.lock_waiters.fetch_sub(1);
    pc_holds_interrupt_lock = true;
}

void interrupt_lock_give() {
    if (!pc_holds_interrupt_lock) return;
    pc_holds_interrupt_lock = false;
    pc_machine.interrupt_lock.unlock();
}

void disable() {
    if (pc_holds_interrupt_lock) return;
    interrupt_lock_take();
    if (pc_tracing()) pc_trace_line("disable");
}

void enable() {
    if (!pc_holds_interrupt_lock) return;
    // Written while the lock is still held, as disable writes its line after taking it, so the two
    // lines enclose the section in the trace.
    if (pc_tracing()) pc_trace_line("enable");
    interrupt_lock_give();
}

bool interrupts_disabled() { return pc_holds_interrupt_lock; }

unsigned interrupt_burst_count() { return pc_machine.burst.load(std::memory_order_acquire); }

void machine_changed() {
    pc_machine.generation.fetch_add(1);
    if (pc_machine.parked.load() > 0) {
        // Taking park_lock keeps the notification from falling between a waiter's look at
        // generation, made under that lock, and its sleep. With parked at zero the lock is
        // skipped.
        std::lock_guard<std::mutex> guard(pc_machine.park_lock);
        pc_machine.park_signal.notify_all();
    }
}

void pc_idle() {
    if (auto idle = pc_machine.idle_hook.load()) {
        idle();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void pc_set_clock(const pc_clock_hooks& hooks) {
    pc_machine.tick_hook.store(hooks.ticks);
    pc_machine.idle_hook.store(hooks.idle);
}

void pc_reset() {
    interrupt_lock_take();
    for (auto& vector : pc_machine.vectors) vector.store(nullptr);
    pc_machine.pic_mask.store(0xB8);
    pc_machine.pic_in_service.store(0);
    pc_machine.pic_read_in_service.store(false);
    for (int index = 0; index < 4; ++index) uart_reset(index);
    gate_changed();
    // Also ends a section the caller had opened with disable(), so interrupts are enabled on
    // return.
    interrupt_lock_give();
    pc_trace(false);
    machine_changed();
}
