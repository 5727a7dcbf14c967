// The PC stand-in's machine record, shared by its parts (pc.cpp, pc_pic.cpp,
// pc_uart.cpp, pc_ticks.cpp). Not for the system's code: that reaches the
// machine only through pc.h and pc_uart.h.
//
// Synchronisation: the 8259's state is changed only under the interrupt
// lock. UART registers are atomics written by the thread that does the port
// write. A receiving thread that waits for a byte to be taken parks on
// `park_signal` until `generation` changes; every change that may let a
// parked byte through (a receiver buffer read, IER, MCR, 8259 or vector
// change, cancel) calls machine_changed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/pc_uart.h"

// Aligned to 128 bytes (its size today), so that finding a UART's record from
// its index is a shift.
struct alignas(128) pc_uart_state {
    std::atomic<std::uint8_t> ier{0};
    std::atomic<std::uint8_t> lcr{0};
    std::atomic<std::uint8_t> mcr{0};
    std::atomic<std::uint8_t> scratch{0};
    std::atomic<std::uint8_t> divisor_low{0};
    std::atomic<std::uint8_t> divisor_high{0};
    // Receiver: the latched byte with its error bits in the high byte, the
    // number of bytes latched so far, the number taken (receiver buffer
    // reads), and the latch count at the last line status read (which
    // clears the error bits).
    std::atomic<std::uint16_t> latch{0};
    std::atomic<std::uint32_t> latched{0};
    std::atomic<std::uint32_t> taken{0};
    std::atomic<std::uint32_t> errors_read{0};
    std::atomic<bool> cancel{false};
    std::atomic<const uart_device*> device{nullptr};
    // What was last passed to the device (under config_lock).
    std::mutex config_lock;
    bool line_known = false;
    std::uint8_t applied_lcr = 0;
    std::uint16_t applied_divisor = 0;
    uart_line applied_line{};
    bool modem_known = false;
    std::uint8_t applied_modem = 0;
};

struct pc_machine_state {
    pc_uart_state uart[4];
    // 8259: interrupt mask register, in-service register, and whether a
    // read of port 0x20 returns the in-service (OCW3 0x0B) or the request
    // register (OCW3 0x0A).
    std::atomic<std::uint8_t> pic_mask{0xB8};
    std::atomic<std::uint8_t> pic_in_service{0};
    std::atomic<bool> pic_read_in_service{false};
    std::atomic<interrupt_routine> vectors[256] = {};
    // The routine that takes whole reads (pc_uart.h), or nullptr.
    std::atomic<const uart_run_receiver*> run_receiver{nullptr};
    // Counts the writes that may open or close a UART's way to its routine
    // (interrupt enable, modem control, the 8259's mask, a vector, a reset),
    // so that a receiving thread looks at them again only after one.
    std::atomic<std::uint32_t> gate_changes{0};
    // The interrupt flag.
    std::mutex interrupt_lock;
    std::atomic<int> lock_waiters{0};
    // Bursts of received bytes (pc.h), on a line of its own: the program
    // thread reads it while a receiving thread writes the UART's state.
    alignas(64) std::atomic<unsigned> burst{0};
    // Parking of receiving threads.
    alignas(64) std::mutex park_lock;
    std::condition_variable park_signal;
    std::atomic<std::uint32_t> generation{0};
    std::atomic<int> parked{0};
    // The port trace.
    std::atomic<bool> trace_on{false};
    bool trace_detail = false;   // also port reads and interrupts taken; set with trace_on
    std::mutex trace_lock;
    std::vector<std::string> trace;
    // What serial_device_problem last returned, per port (program thread).
    char problem_texts[4][400] = {};
    // Test clock.
    std::atomic<unsigned long (*)()> tick_hook{nullptr};
    std::atomic<void (*)()> idle_hook{nullptr};
};

extern pc_machine_state pc_machine;

// The calling thread is running an interrupt routine (pc_uart.cpp sets it).
extern constinit thread_local bool pc_in_interrupt;
// The calling thread holds the interrupt lock (pc.cpp).
extern constinit thread_local bool pc_holds_interrupt_lock;

void machine_changed();
inline void gate_changed() { pc_machine.gate_changes.fetch_add(1, std::memory_order_release); }
// Records a trace line; callers test pc_tracing() first, so that port I/O
// costs no call while the trace is off.
void pc_trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline bool pc_tracing() { return pc_machine.trace_on.load(std::memory_order_relaxed); }
// The interrupt lock without a trace line: taken by a receiving thread to
// run the routine, as the processor clears the flag when it takes an
// interrupt. Both return at once when the thread already holds it / does not.
void interrupt_lock_take();
void interrupt_lock_give();

// Port I/O of the parts.
unsigned char pic_read(unsigned port);
void pic_write(unsigned port, unsigned char value);
unsigned char uart_read(int index, unsigned offset);
void uart_write(int index, unsigned offset, unsigned char value);
void uart_reset(int index);
// IRQ line of a UART index: 4 for COM1/COM3, 3 for COM2/COM4.
inline int uart_irq(int index) { return index % 2 == 0 ? 4 : 3; }
