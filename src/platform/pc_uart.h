// The emulated 8250 UARTs of the PC stand-in (pc.h) and the host serial
// devices behind them.
//
// Registers, as offsets from the port's base address (0x3F8, 0x2F8, 0x3E8,
// 0x2E8 for the indexes 0..3); DLAB is line control bit 7:
//   +0  read: receiver buffer (DLAB: divisor low)   write: transmitter holding (DLAB: divisor low)
//   +1  interrupt enable; bit 0 received data (DLAB: divisor high)
//   +2  read: interrupt identification (0x04 received data, 0x01 none); writes ignored (no FIFO)
//   +3  line control: bits 0-1 data bits - 5, bit 2 two stop bits, bit 3 parity on,
//       bit 4 even, bit 5 stick parity, bit 6 break, bit 7 DLAB
//   +4  modem control: bit 0 DTR, bit 1 RTS, bit 2 OUT1, bit 3 OUT2 (gates the IRQ line)
//   +5  line status: 0x01 data ready, 0x02 overrun, 0x04 parity error, 0x08 framing
//       error, 0x10 break, 0x20 transmitter holding register empty, 0x40 transmitter empty;
//       reading it clears the error bits
//   +6  modem status: 0 (no lines are reported)
//   +7  scratch
// Only the received-data interrupt is raised. The speed is 115200 / divisor.
//
// Receiving: the device's receiving thread hands bytes in with
// pc_uart_receive. Each byte is latched in the receiver buffer with its error
// bits; when the receive interrupt is enabled (IER bit 0), OUT2 is on, the
// IRQ is unmasked in the 8259 and not in service, and its vector holds a
// routine, the routine is called under the interrupt lock (pc.h). The next
// byte is latched only after the receiver buffer has been read, so no byte
// is lost between the device and the routine.
#pragma once

#include <atomic>

#include "platform/pc.h"

// What the divisor latch and the line control register select.
struct uart_line {
    unsigned long baud = 0;   // 115200 / divisor; 0 for a divisor of 0
    int data_bits = 5;        // 5..8
    char parity = 'N';        // 'N', 'E', 'O', 'M' (mark), 'S' (space)
    int stop_bits = 1;        // 1 or 2
    bool send_break = false;
};

// The host side of one UART. Each function may be nullptr. They are called
// on the thread that wrote the register, possibly with interrupts disabled,
// so they must not wait for the receiving thread.
struct uart_device {
    void* context = nullptr;
    // A line control write with DLAB clear, when divisor or line control
    // differ from what was last passed on.
    void (*set_line)(void* context, const uart_line& line) = nullptr;
    // Modem control: DTR (bit 0) and RTS (bit 1), when either changes.
    void (*set_modem)(void* context, bool dtr, bool rts) = nullptr;
    // A write to the transmitter holding register.
    void (*transmit)(void* context, unsigned char byte) = nullptr;
    // Transmitter holding register empty: the device takes a byte now.
    // Without this function the transmitter is always empty.
    bool (*transmitter_ready)(void* context) = nullptr;
    // When set, a flag that the device keeps true while a byte waits in its
    // transmitter: while it reads false, the transmitter is empty without a
    // call to transmitter_ready. The line status is read for every received
    // byte, and a pending byte is rare.
    const std::atomic<bool>* transmitter_pending = nullptr;
    // Why the device does not work, as a short text ("/dev/ttyS0: No such
    // file or directory") written into `text`; false when it works. Called
    // on the program thread.
    bool (*problem)(void* context, char* text, unsigned size) = nullptr;
    // Whether the host device is open now (false while it is missing, locked
    // or unplugged). Called on the program thread.
    bool (*connected)(void* context) = nullptr;
    // The host device's name ("/dev/ttyUSB0"), or nullptr.
    const char* name = nullptr;
    // Drops what the device holds that the receiving thread has not read:
    // bytes held back while the routine's buffer was full, which on the PC
    // would have been stored and overwritten by then.
    void (*discard_input)(void* context) = nullptr;
};

// Puts a device behind UART `index` (0..3); nullptr leaves nothing attached:
// transmitted bytes vanish and the transmitter is always empty. The device
// record must outlive its attachment.
void pc_uart_attach(int index, const uart_device* device);

// Line status error bits that a receiving thread may pass with a byte.
constexpr unsigned char lsr_overrun = 0x02;
constexpr unsigned char lsr_parity_error = 0x04;
constexpr unsigned char lsr_framing_error = 0x08;
constexpr unsigned char lsr_break = 0x10;

// Hands `count` received bytes to UART `index`, one at a time, in order, as
// above; errors[i] holds the error bits of bytes[i] (errors may be nullptr).
// Returns when every byte has been taken (the receiver buffer read), or
// when cancelled; blocks meanwhile. Calls event_notify (events.h) when
// bytes have been delivered and before it blocks. Returns the number of
// bytes latched.
// Thread: one receiving thread per UART; never the program thread.
int pc_uart_receive(int index, const unsigned char* bytes, const unsigned char* errors, int count);

// A receive routine's way to take a whole read at once. `routine` is a
// routine that, for each byte, reads the line status and the receiver buffer
// of its UART and ends the interrupt. `store_run` does for `count` bytes of
// UART `index` what as many calls of the routine would do to everything but
// the UART and the 8259, or returns false, doing nothing, when the routine
// would not take bytes of that UART. While `routine` is the installed vector
// and nothing else would stop it (trace off, divisor latch off, the IRQ not
// in service), pc_uart_receive hands all but the last byte of a read to
// `store_run` and brings the UART to where those bytes would have left it;
// the last byte goes through the routine, so that the UART, the 8259 and
// whatever the routine keeps of the line status end up as byte by byte. Any
// other routine gets every byte. The record must outlive the registration;
// nullptr removes it.
// Thread: any; store_run runs on the receiving thread under the interrupt lock.
struct uart_run_receiver {
    interrupt_routine routine = nullptr;
    bool (*store_run)(int index, const unsigned char* bytes, int count) = nullptr;
    // How many bytes of UART `index` the routine can store now without
    // overwriting bytes the program has not read yet; negative for no such
    // limit. May be nullptr.
    int (*room)(int index) = nullptr;
};
void pc_uart_set_run_receiver(const uart_run_receiver* receiver);

// The registered run receiver's room for UART `index` while its routine
// is the one the UART's interrupt reaches; -1 (no limit known) otherwise. A
// receiving thread whose device keeps what it has not read (a tty's input
// queue, which then holds the sender back) reads no more than this, so that
// a sender faster than the program waits instead of overrunning the
// routine's buffer. Thread: the receiving thread.
int pc_uart_receive_room(int index);

// The receive routine's buffer was emptied: the device drops the input it
// held back (uart_device::discard_input), so that what comes next is what
// arrives from now on. Thread: the program thread.
void pc_uart_discard_input(int index);

// While cancelled, pc_uart_receive returns at once, also from a wait.
void pc_uart_set_cancel(int index, bool cancel);

// The settings last passed to set_line, for tests and status displays.
uart_line pc_uart_line(int index);
