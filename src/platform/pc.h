// PC hardware stand-in: port I/O, the interrupt vector table, the processor's
// interrupt flag and the BIOS time-of-day tick count.
//
// Port I/O reaches emulated devices: four 8250 UARTs at 0x3F8 (COM1), 0x2F8
// (COM2), 0x3E8 (COM3) and 0x2E8 (COM4), eight registers each, and the 8259
// interrupt controller at 0x20 (command) and 0x21 (interrupt mask). COM1 and
// COM3 raise IRQ 4 (vector 0x0C), COM2 and COM4 IRQ 3 (vector 0x0B). Other
// ports read 0xFF and ignore writes, as an empty ISA bus does. The UARTs and
// the devices behind them are described in pc_uart.h.
//
// The interrupt flag is a lock: disable() takes it, enable() gives it back,
// and an interrupt routine runs only while its delivering thread holds it.
// So code between disable() and enable() is never entered by an interrupt
// routine, as on the real machine. As with CLI/STI the calls do not nest: a
// second disable() does nothing, and one enable() ends the section.
//
// Thread: any thread. The interrupt routine runs on the thread that
// delivers the byte (the receiving thread of the UART's device, or a test).
#pragma once

#include <string>
#include <vector>

unsigned char inportb(unsigned port);
void outportb(unsigned port, unsigned char value);

// Interrupt vectors 0..255 (DOS INT 21h functions 35h and 25h). A vector
// that holds nullptr has no routine, and its IRQ is not delivered.
using interrupt_routine = void (*)();
interrupt_routine getvect(int number);
void setvect(int number, interrupt_routine routine);

void disable();
void enable();
// True when the calling thread has interrupts disabled.
bool interrupts_disabled();

// Received bytes reach their routines in bursts: a receiving thread runs
// the routine for each byte of one read from its device, back to back, while
// it holds the interrupt lock, as on the PC the program does not run between
// interrupts that follow each other. The count goes up by one when a burst
// starts and again when it ends or pauses, so it is odd while one runs; every
// end or pause is followed by event_notify (events.h). A reader of what the
// routines store that has looked once during a burst may take the rest of it
// as not yet arrived and wait for the event, instead of chasing the routine
// byte by byte from another core.
// Thread: any.
unsigned interrupt_burst_count();

// Why the serial device behind COM(port_index + 1) does not work, as a
// short text ("/dev/ttyS0: No such file or directory"), or nullptr when it
// works or was never opened. A port whose device fails behaves as one with
// nothing attached. The text stays valid until the next call for the port.
// Thread: the program thread.
const char* serial_device_problem(int port_index);
// Whether the serial device behind COM(port_index + 1) is open now: 1 open,
// 0 missing, locked or unplugged, -1 no host device attached to the port.
// Thread: the program thread.
int serial_device_connected(int port_index);
// The host device's name behind the port ("/dev/ttyS0"), or "" without one.
const char* serial_device_name(int port_index);

// The BIOS time-of-day count (INT 1Ah function 00h): ticks since midnight
// at 1193182 / 65536 = 18.2065 a second, starting again from 0 at midnight.
constexpr unsigned long bios_ticks_per_day = 0x1800B0;
unsigned long bios_ticks();
// The count for a wall time of `midnight_offset_ms` after midnight plus
// `elapsed_ns` measured on the monotonic clock since then.
unsigned long bios_ticks_at(long long midnight_offset_ms, long long elapsed_ns);

// Halts until the next hardware event, at most about a millisecond, as a
// driver loop that polls a register does with HLT: a loop that waits for a
// transmitter or a tick does not spin a core.
void pc_idle();

// Tests replace the clock: `ticks` for bios_ticks, `idle` for pc_idle.
// nullptr puts the real one back.
struct pc_clock_hooks {
    unsigned long (*ticks)() = nullptr;
    void (*idle)() = nullptr;
};
void pc_set_clock(const pc_clock_hooks& hooks);

// Power-on state for tests: vectors empty, the 8259 mask 0xB8 with nothing
// in service, every UART reset (its device stays attached), the trace off.
void pc_reset();

// The port trace: while on, every port write, interrupt flag change and
// vector change is recorded as a text line, in order, from any thread:
//   "out 3FB 80"   "disable"   "enable"   "setvect 0C"
// Port reads are not recorded, unless `detail` is set: then also every port
// read with the value read, and every interrupt taken with its IRQ and
// vector, in the order they happen:
//   "in 3FD 61"   "interrupt IRQ4 vector 0C"
// pc_trace_take returns the lines so far and clears them.
void pc_trace(bool on, bool detail = false);
std::vector<std::string> pc_trace_take();
