// The emulated 8250 UARTs: registers, the settings passed to the host
// device, and the delivery of received bytes to the interrupt routine.
#include "platform/pc_uart.h"

#include <bit>
#include <thread>

#include "platform/events.h"
#include "platform/pc_machine.h"

constinit thread_local bool pc_in_interrupt = false;

namespace {

constexpr std::uint8_t lcr_dlab = 0x80;
constexpr std::uint8_t mcr_dtr = 0x01;
constexpr std::uint8_t mcr_rts = 0x02;
constexpr std::uint8_t mcr_out2 = 0x08;
constexpr std::uint8_t ier_received_data = 0x01;

const uart_device* device_of(int index) { return pc_machine.uart[index].device.load(std::memory_order_acquire); }

bool transmitter_empty(int index) {
    const uart_device* device = device_of(index);
    if (!device || !device->transmitter_ready) return true;
    if (device->transmitter_pending && !device->transmitter_pending->load(std::memory_order_acquire)) return true;
    return device->transmitter_ready(device->context);
}

uart_line line_of(std::uint8_t lcr, std::uint16_t divisor) {
    uart_line line;
    line.baud = divisor ? 115200ul / divisor : 0;
    line.data_bits = 5 + (lcr & 0x03);
    line.stop_bits = (lcr & 0x04) ? 2 : 1;
    if (!(lcr & 0x08)) line.parity = 'N';
    else if (lcr & 0x20) line.parity = (lcr & 0x10) ? 'S' : 'M';   // stick parity
    else line.parity = (lcr & 0x10) ? 'E' : 'O';
    line.send_break = (lcr & 0x40) != 0;
    return line;
}

// A line control write with DLAB clear passes the frame and speed on.
void apply_line(int index) {
    pc_uart_state& uart = pc_machine.uart[index];
    std::uint8_t lcr = uart.lcr.load();
    std::uint16_t divisor = static_cast<std::uint16_t>(uart.divisor_low.load() | (uart.divisor_high.load() << 8));
    uart_line line = line_of(lcr, divisor);
    {
        std::lock_guard<std::mutex> guard(uart.config_lock);
        if (uart.line_known && uart.applied_lcr == lcr && uart.applied_divisor == divisor) return;
        uart.line_known = true;
        uart.applied_lcr = lcr;
        uart.applied_divisor = divisor;
        uart.applied_line = line;
    }
    const uart_device* device = device_of(index);
    if (device && device->set_line) device->set_line(device->context, line);
}

void apply_modem(int index, std::uint8_t mcr) {
    pc_uart_state& uart = pc_machine.uart[index];
    std::uint8_t lines = mcr & (mcr_dtr | mcr_rts);
    {
        std::lock_guard<std::mutex> guard(uart.config_lock);
        if (uart.modem_known && uart.applied_modem == lines) return;
        uart.modem_known = true;
        uart.applied_modem = lines;
    }
    const uart_device* device = device_of(index);
    if (device && device->set_modem) device->set_modem(device->context, (lines & mcr_dtr) != 0, (lines & mcr_rts) != 0);
}

bool byte_waiting(const pc_uart_state& uart) {
    return uart.latched.load(std::memory_order_acquire) != uart.taken.load(std::memory_order_acquire);
}

// The IRQ bit of a UART index in the 8259's registers, and the bits of that
// IRQ and those of higher priority (lower numbers): while one of them is in
// service, the IRQ is not taken.
std::uint8_t irq_bit(int index) { return static_cast<std::uint8_t>(1u << uart_irq(index)); }
std::uint8_t service_blocks(std::uint8_t bit) { return static_cast<std::uint8_t>((bit << 1) - 1); }

// The gate from the UART to its routine apart from the in-service rule:
// receive interrupt enabled, OUT2 on, unmasked in the 8259, and a routine in
// the vector (0x08 + IRQ).
interrupt_routine gate_routine(int index) {
    const pc_uart_state& uart = pc_machine.uart[index];
    if (!(uart.ier.load(std::memory_order_relaxed) & ier_received_data)) return nullptr;
    if (!(uart.mcr.load(std::memory_order_relaxed) & mcr_out2)) return nullptr;
    if (pc_machine.pic_mask.load(std::memory_order_relaxed) & irq_bit(index)) return nullptr;
    return pc_machine.vectors[0x08 + uart_irq(index)].load(std::memory_order_acquire);
}

// The IRQ of the UART gets through to its routine: the gate is open and
// nothing of equal or higher priority is in service.
interrupt_routine routine_ready(int index) {
    if (pc_machine.pic_in_service.load(std::memory_order_relaxed) & service_blocks(irq_bit(index))) return nullptr;
    return gate_routine(index);
}

// Runs the routine as the processor takes an interrupt: the IRQ goes in
// service until the routine's end-of-interrupt command.
void dispatch(std::uint8_t bit, interrupt_routine routine) {
    if (pc_tracing() && pc_machine.trace_detail) {
        const int irq = std::countr_zero(bit);
        pc_trace_line("interrupt IRQ%d vector %02X", irq, 8 + irq);
    }
    pc_machine.pic_in_service.store(static_cast<std::uint8_t>(pc_machine.pic_in_service.load(std::memory_order_relaxed) | bit),
                                    std::memory_order_relaxed);
    pc_in_interrupt = true;
    routine();
    pc_in_interrupt = false;
    if (!pc_holds_interrupt_lock) interrupt_lock_take();   // the routine enabled interrupts
}

// A burst (pc.h): the receiving thread takes the interrupt lock to run
// routines back to back, and gives it back when it stops or lets others in.
// The count changes only under the lock. It is made odd and even rather
// than counted up, so that it is even whenever no burst runs, also after a
// routine gave the lock away with enable() and another thread ran a burst.
void burst_start() {
    interrupt_lock_take();
    unsigned count = pc_machine.burst.load(std::memory_order_relaxed);
    pc_machine.burst.store((count + 1) | 1u, std::memory_order_release);
}

void burst_stop() {
    unsigned count = pc_machine.burst.load(std::memory_order_relaxed);
    pc_machine.burst.store((count + 1) & ~1u, std::memory_order_release);
    interrupt_lock_give();
}

// Gives the interrupt lock to threads that wait for it (a disable() of the
// program thread, or another UART's receiving thread).
void let_waiters_in() {
    burst_stop();
    while (pc_machine.lock_waiters.load() > 0) std::this_thread::yield();
    burst_start();
}

// Waits until the machine changes after `generation` was read.
void park(const pc_uart_state& uart, std::uint32_t generation) {
    std::unique_lock<std::mutex> guard(pc_machine.park_lock);
    pc_machine.parked.fetch_add(1);
    while (pc_machine.generation.load() == generation && !uart.cancel.load()) pc_machine.park_signal.wait(guard);
    pc_machine.parked.fetch_sub(1);
}

// The routine that takes whole reads may be given them: nothing in the way
// would make it do other than read each byte (the trace records every port
// access, the divisor latch hides the receiver buffer, and an IRQ in service
// holds the interrupt back).
bool whole_reads_open(const pc_uart_state& uart, std::uint8_t blocks) {
    return !pc_tracing() && !(uart.lcr.load(std::memory_order_relaxed) & lcr_dlab) &&
           !(pc_machine.pic_in_service.load(std::memory_order_relaxed) & blocks);
}

// The UART as the routine leaves it after reading bytes[from..to): the last
// of them latched and taken, its error bits read with the line status.
void mark_run_taken(pc_uart_state& uart, const unsigned char* bytes, const unsigned char* errors, int from, int to,
                    std::uint32_t latched) {
    const int last = to - 1;
    std::uint16_t error_bits = errors ? static_cast<std::uint16_t>(errors[last] & 0x1E) : 0;
    uart.latch.store(static_cast<std::uint16_t>(bytes[last] | (error_bits << 8)), std::memory_order_relaxed);
    latched += static_cast<std::uint32_t>(to - from);
    uart.latched.store(latched, std::memory_order_release);
    uart.taken.store(latched, std::memory_order_release);
    uart.errors_read.store(latched, std::memory_order_relaxed);
}

}  // namespace

void uart_reset(int index) {
    pc_uart_state& uart = pc_machine.uart[index];
    uart.ier.store(0);
    uart.lcr.store(0);
    uart.mcr.store(0);
    uart.scratch.store(0);
    uart.divisor_low.store(0);
    uart.divisor_high.store(0);
    uart.taken.store(uart.latched.load());
    uart.errors_read.store(uart.latched.load());
    std::lock_guard<std::mutex> guard(uart.config_lock);
    uart.line_known = false;
    uart.modem_known = false;
    uart.applied_line = uart_line{};
}

namespace {

// A read of the receiver buffer takes the latched byte. Outside an
// interrupt routine that may let a parked receiving thread go on.
[[gnu::noinline]] void taken_outside_interrupt() { machine_changed(); }

unsigned char receiver_buffer(pc_uart_state& uart) {
    std::uint32_t latched = uart.latched.load(std::memory_order_acquire);
    unsigned char byte = static_cast<unsigned char>(uart.latch.load(std::memory_order_relaxed) & 0xFF);
    if (uart.taken.load(std::memory_order_relaxed) != latched) {
        uart.taken.store(latched, std::memory_order_release);
        if (!pc_in_interrupt) taken_outside_interrupt();
    }
    return byte;
}

// Data ready while a latched byte has not been taken; the error bits of the
// latched byte until the first read of the register after it was latched.
unsigned char line_status(int index, pc_uart_state& uart) {
    std::uint32_t latched = uart.latched.load(std::memory_order_acquire);
    unsigned status = uart.taken.load(std::memory_order_acquire) != latched ? 0x01 : 0x00;
    if (uart.errors_read.load(std::memory_order_relaxed) != latched) {
        status |= (uart.latch.load(std::memory_order_relaxed) >> 8) & 0x1E;
        uart.errors_read.store(latched, std::memory_order_relaxed);
    }
    if (transmitter_empty(index)) status |= 0x60;
    return static_cast<unsigned char>(status);
}

}  // namespace

unsigned char uart_read(int index, unsigned offset) {
    pc_uart_state& uart = pc_machine.uart[index];
    // The line status and the receiver buffer are read for every received
    // byte: tested first, before the jump through the register table.
    if (offset == 5) return line_status(index, uart);
    bool dlab = uart.lcr.load(std::memory_order_relaxed) & lcr_dlab;
    if (offset == 0 && !dlab) return receiver_buffer(uart);
    switch (offset) {
    case 0: return uart.divisor_low.load();
    case 1: return dlab ? uart.divisor_high.load() : uart.ier.load();
    case 2: return byte_waiting(uart) && (uart.ier.load() & ier_received_data) ? 0x04 : 0x01;
    case 3: return uart.lcr.load();
    case 4: return uart.mcr.load();
    case 6: return 0;
    default: return uart.scratch.load();
    }
}

void uart_write(int index, unsigned offset, unsigned char value) {
    pc_uart_state& uart = pc_machine.uart[index];
    bool dlab = uart.lcr.load(std::memory_order_relaxed) & lcr_dlab;
    switch (offset) {
    case 0:
        if (dlab) {
            uart.divisor_low.store(value);
        } else if (const uart_device* device = device_of(index); device && device->transmit) {
            device->transmit(device->context, value);
        }
        break;
    case 1:
        if (dlab) {
            uart.divisor_high.store(value);
        } else {
            uart.ier.store(value & 0x0F);
            gate_changed();
            if (!pc_in_interrupt) machine_changed();
        }
        break;
    case 2: break;   // FIFO control: an 8250 has none
    case 3:
        uart.lcr.store(value);
        if (!(value & lcr_dlab)) apply_line(index);
        break;
    case 4:
        uart.mcr.store(value & 0x1F);
        gate_changed();
        apply_modem(index, value);
        if (!pc_in_interrupt) machine_changed();
        break;
    case 5:
    case 6: break;   // line and modem status are read-only
    default: uart.scratch.store(value); break;
    }
}

void pc_uart_attach(int index, const uart_device* device) {
    pc_machine.uart[index & 3].device.store(device, std::memory_order_release);
}

const char* serial_device_problem(int port_index) {
    if (port_index < 0 || port_index > 3) return nullptr;
    const uart_device* device = device_of(port_index);
    if (!device || !device->problem) return nullptr;
    char* text = pc_machine.problem_texts[port_index];
    if (!device->problem(device->context, text, sizeof pc_machine.problem_texts[port_index])) return nullptr;
    return text;
}

int serial_device_connected(int port_index) {
    if (port_index < 0 || port_index > 3) return -1;
    const uart_device* device = device_of(port_index);
    if (!device || !device->connected) return -1;
    return device->connected(device->context) ? 1 : 0;
}

const char* serial_device_name(int port_index) {
    if (port_index < 0 || port_index > 3) return "";
    const uart_device* device = device_of(port_index);
    return device && device->name ? device->name : "";
}

uart_line pc_uart_line(int index) {
    pc_uart_state& uart = pc_machine.uart[index & 3];
    std::lock_guard<std::mutex> guard(uart.config_lock);
    return uart.applied_line;
}

void pc_uart_set_run_receiver(const uart_run_receiver* receiver) {
    pc_machine.run_receiver.store(receiver, std::memory_order_release);
}

void pc_uart_discard_input(int index) {
    const uart_device* device = device_of(index & 3);
    if (device && device->discard_input) device->discard_input(device->context);
}

int pc_uart_receive_room(int index) {
    const uart_run_receiver* receiver = pc_machine.run_receiver.load(std::memory_order_acquire);
    if (!receiver || !receiver->room || gate_routine(index) != receiver->routine) return -1;
    return receiver->room(index);
}

void pc_uart_set_cancel(int index, bool cancel) {
    pc_machine.uart[index & 3].cancel.store(cancel);
    machine_changed();
}

int pc_uart_receive(int index, const unsigned char* bytes, const unsigned char* errors, int count) {
    index &= 3;
    pc_uart_state& uart = pc_machine.uart[index];
    const std::uint8_t bit = irq_bit(index);
    const std::uint8_t blocks = service_blocks(bit);
    int done = 0;
    // Whether the routine has already been run for the byte now latched,
    // and the machine's generation at that time: the interrupt is taken
    // again only after something has changed, as an 8250 raises it again
    // only on a new condition.
    bool offered = false;
    std::uint32_t offered_generation = 0;
    // The gate to the routine as last looked at, and the count of gate
    // changes then: looked at again only after a change.
    std::uint32_t gate_seen = pc_machine.gate_changes.load(std::memory_order_acquire);
    interrupt_routine gate = gate_routine(index);
    const uart_run_receiver* run_receiver = pc_machine.run_receiver.load(std::memory_order_acquire);
    burst_start();
    while (!uart.cancel.load(std::memory_order_relaxed)) {
        if (pc_machine.lock_waiters.load(std::memory_order_relaxed) > 0) let_waiters_in();
        if (byte_waiting(uart)) {
            std::uint32_t generation = pc_machine.generation.load();
            interrupt_routine routine = routine_ready(index);
            if (routine && !(offered && offered_generation == generation)) {
                offered = true;
                offered_generation = generation;
                dispatch(bit, routine);
                continue;
            }
            // The byte has not been taken: let the program run and wait
            // for a change (a read, an enable, a vector), also after the
            // last byte, so that enabling the interrupt later delivers it.
            burst_stop();
            event_notify();
            park(uart, generation);
            burst_start();
            continue;
        }
        if (done == count) break;
        std::uint32_t changes = pc_machine.gate_changes.load(std::memory_order_acquire);
        if (changes != gate_seen) {
            gate_seen = changes;
            gate = gate_routine(index);
        }
        // Latch bytes and run the routine for each, for as long as nothing
        // needs the slower checks above: the routine took its byte, and no
        // cancel, lock waiter or gate change came meanwhile.
        std::uint32_t latched = uart.latched.load(std::memory_order_relaxed);
        if (count - done > 1 && run_receiver && gate == run_receiver->routine && whole_reads_open(uart, blocks) &&
            run_receiver->store_run(index, bytes + done, count - done - 1)) {
            mark_run_taken(uart, bytes, errors, done, count - 1, latched);
            latched += static_cast<std::uint32_t>(count - 1 - done);
            done = count - 1;
        }
        do {
            std::uint16_t error_bits = errors ? static_cast<std::uint16_t>(errors[done] & 0x1E) : 0;
            uart.latch.store(static_cast<std::uint16_t>(bytes[done] | (error_bits << 8)), std::memory_order_relaxed);
            uart.latched.store(++latched, std::memory_order_release);
            ++done;
            offered = false;
            if (!gate || (pc_machine.pic_in_service.load(std::memory_order_relaxed) & blocks)) break;
            offered = true;
            offered_generation = pc_machine.generation.load(std::memory_order_relaxed);
            dispatch(bit, gate);
        } while (done < count && uart.taken.load(std::memory_order_acquire) == latched &&
                 pc_machine.gate_changes.load(std::memory_order_relaxed) == gate_seen &&
                 pc_machine.lock_waiters.load(std::memory_order_relaxed) == 0 &&
                 !uart.cancel.load(std::memory_order_relaxed));
    }
    burst_stop();
    // Changes the routines made may let another UART's byte through.
    if (pc_machine.parked.load() > 0) machine_changed();
    event_notify();
    return done;
}
