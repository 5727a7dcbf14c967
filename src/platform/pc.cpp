#include "platform/pc.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "platform/pc_machine.h"

pc_machine_state pc_machine;

thread_local bool pc_holds_interrupt_lock = false;

namespace {

// The UART index of a port address, or -1: the four bases differ only in
// bits 3..9 (0x3F8 >> 3 = 0x7F, 0x2F8 >> 3 = 0x5F, 0x3E8 >> 3 = 0x7D,
// 0x2E8 >> 3 = 0x5D).
int uart_index_of(unsigned port) {
    switch (port >> 3) {
    case 0x3F8 >> 3: return 0;
    case 0x2F8 >> 3: return 1;
    case 0x3E8 >> 3: return 2;
    case 0x2E8 >> 3: return 3;
    default: return -1;
    }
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

void pc_trace(bool on) {
    std::lock_guard<std::mutex> guard(pc_machine.trace_lock);
    pc_machine.trace.clear();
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
    int index = uart_index_of(port);
    if (index >= 0) return uart_read(index, port & 7);
    if (port == 0x20 || port == 0x21) return pic_read(port);
    return 0xFF;
}

void outportb(unsigned port, unsigned char value) {
    port &= 0xFFFF;
    if (pc_tracing()) pc_trace_line("out %03X %02X", port, value);
    int index = uart_index_of(port);
    if (index >= 0) {
        uart_write(index, port & 7, value);
    } else if (port == 0x20 || port == 0x21) {
        pic_write(port, value);
    }
}

interrupt_routine getvect(int number) {
    return pc_machine.vectors[number & 0xFF].load(std::memory_order_acquire);
}

void setvect(int number, interrupt_routine routine) {
    if (pc_tracing()) pc_trace_line("setvect %02X", number & 0xFF);
    pc_machine.vectors[number & 0xFF].store(routine, std::memory_order_release);
    machine_changed();
}

void interrupt_lock_take() {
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
    if (pc_tracing()) pc_trace_line("enable");
    interrupt_lock_give();
}

bool interrupts_disabled() { return pc_holds_interrupt_lock; }

void machine_changed() {
    pc_machine.generation.fetch_add(1);
    if (pc_machine.parked.load() > 0) {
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
    interrupt_lock_give();
    pc_trace(false);
    machine_changed();
}
