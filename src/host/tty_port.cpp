#include "host/tty_port.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "platform/events.h"

namespace {

// Opens the device and gives it the settings the UART selected so far.
// Called with the port's lock held.
bool open_device(tty_port& port) {
    char why[sizeof port.problem];
    int fd = tty_open(port.path, why, sizeof why);
    if (fd < 0) {
        if (std::strcmp(port.problem, why) != 0) {
            std::snprintf(port.problem, sizeof port.problem, "%s", why);
            event_notify();   // a menu showing the old reason shows the new one
        }
        return false;
    }
    port.fd = fd;
    port.problem[0] = '\0';
    if (port.line_set) {
        tty_set_line(fd, port.path, port.line, why, sizeof why);
        std::snprintf(port.problem, sizeof port.problem, "%s", why);
        tty_set_break(fd, port.line.send_break);
    }
    if (port.modem_set) tty_set_modem(fd, port.dtr, port.rts);
    return true;
}

// The device went away under the program (unplugged, or the far end of a
// pseudo-terminal closed). Called with the lock held.
void lose_device(tty_port& port, const char* reason) {
    tty_close(port.fd);
    port.fd = -1;
    port.tx_pending.store(false);
    std::snprintf(port.problem, sizeof port.problem, "%s: disconnected (%s)", port.path, reason);
    event_notify();   // a waiting program shows that the line went away
}

// Waits up to `ms` for the wake-up of tty_port_stop.
void wait_for_wake(tty_port& port, int ms) {
    pollfd wake{port.wake_fd, POLLIN, 0};
    if (poll(&wake, 1, ms) > 0) {
        std::uint64_t count;
        (void)!read(port.wake_fd, &count, sizeof count);
    }
}

// How much less this thread weighs with the scheduler than the program
// thread. On a busy machine the reader of the ring must not lose the core
// to the thread that fills it: while this thread waits, the device keeps
// the bytes; while the reader waits, the ring overflows.
constexpr int receiving_thread_nice = 5;

// While the ring has no room for a read, the receiving thread looks again
// after this wait, which a program that reads empties a full ring well
// within; the wait doubles while the ring stays full (a program that does
// not read the line now), up to the longest.
constexpr long first_room_wait_ns = 200 * 1000;
constexpr long longest_room_wait_ns = 20 * 1000 * 1000;

void wait_for_room(tty_port& port, long& wait_ns) {
    pollfd wake{port.wake_fd, POLLIN, 0};
    timespec wait{0, wait_ns};
    (void)ppoll(&wake, 1, &wait, nullptr);   // a wake-up is taken by the loop's own poll
    wait_ns = wait_ns * 2 < longest_room_wait_ns ? wait_ns * 2 : longest_room_wait_ns;
}

// A ring that stays full for this long, in waits, belongs to a program
// that does not read the line now (at the menu): the thread reads on, and
// the ring keeps the newest bytes, overwriting the oldest as on the PC,
// until the program empties it (rx_reset, as a run starts).
constexpr long longest_hold_ns = 1000L * 1000 * 1000;

// A read of at least this much is read on from (see the loop).
constexpr ssize_t read_on_after = 1024;

// Half the receive ring (32767 slots).
constexpr int yield_below_room = 16384;

void receive_loop(tty_port* port) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), getpriority(PRIO_PROCESS, 0) + receiving_thread_nice);
    unsigned char raw[4096];
    unsigned char bytes[4096];
    unsigned char errors[4096];
    tty_mark_parser parser;
    long room_wait_ns = first_room_wait_ns;
    long held_ns = 0;            // the waits of the hold now
    bool not_reading = false;    // the program has left the ring full too long
    while (!port->stopping.load()) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(port->lock);
            if (port->fd < 0 && open_device(*port)) {
                parser = tty_mark_parser{};
                event_notify();   // ... and that it came back
            }
            fd = port->fd;
        }
        if (fd < 0) {
            wait_for_wake(*port, tty_retry_ms);
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {port->wake_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;   // EINTR
        if (fds[1].revents & POLLIN) {
            wait_for_wake(*port, 0);
            continue;
        }
        const char* reason = "hung up";
        char error_text[64];
        if (fds[0].revents & POLLIN) {
            // A large read means a fast sender, whose next bytes are
            // likely there by the time these are stored: read on without a
            // poll (flat out, that saves about a twelfth of velk's CPU time).
            // After a small read, as from a counter at 19200 baud, poll
            // again, so that a slow line costs no read that finds nothing.
            // No read while the ring has no room for a whole one: the bytes
            // wait in the device, whose full queue holds a pty's sender
            // back, instead of overwriting what the program has not read.
            // A device that hung up is read on, to learn that it went.
            const bool hung_up = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
            ssize_t count = 0;
            bool more = true;
            bool held_back = false;
            while (more) {
                int room = pc_uart_receive_room(port->index);
                if (port->ring_emptied.exchange(false)) not_reading = false;
                if (!hung_up && !not_reading && room >= 0 && room < static_cast<int>(sizeof raw)) {
                    held_back = true;
                    break;
                }
                room_wait_ns = first_room_wait_ns;
                held_ns = 0;
                if ((count = read(fd, raw, sizeof raw)) <= 0) break;
                more = count >= read_on_after;
                // Without a mark (0xFF) in the read, the bytes are plain as they are.
                if (parser.state == 0 && !std::memchr(raw, 0xFF, static_cast<std::size_t>(count))) {
                    pc_uart_receive(port->index, raw, nullptr, static_cast<int>(count));
                } else {
                    int plain = tty_unmark(parser, raw, static_cast<int>(count), bytes, errors);
                    pc_uart_receive(port->index, bytes, errors, plain);
                }
                // The program thread was just woken for these bytes; when
                // the scheduler put it on this core and it falls behind, let
                // it run before the next batch, or a sender flat out could
                // keep it off the core until the ring fills. While it keeps
                // up (the ring at most half full), the yield is saved.
                if (pc_uart_receive_room(port->index) < yield_below_room) std::this_thread::yield();
                if (port->stopping.load()) break;
            }
            if (held_back) {
                held_ns += room_wait_ns;
                wait_for_room(*port, room_wait_ns);
                if (held_ns >= longest_hold_ns) not_reading = true;
                continue;
            }
            if (count > 0 || (count < 0 && (errno == EAGAIN || errno == EINTR))) continue;
            if (count == 0) {
                reason = "end of file";
            } else {
                std::snprintf(error_text, sizeof error_text, "%s", std::strerror(errno));
                reason = error_text;
            }
        } else if (!(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(port->lock);
            lose_device(*port, reason);
        }
        wait_for_wake(*port, tty_retry_ms);
    }
}

// The first programming of the UART opens the device and starts the
// receiving thread. Called with the lock held.
void start_on_first_use(tty_port& port) {
    if (port.opened_once) return;
    port.opened_once = true;
    open_device(port);
    port.stopping.store(false);
    pc_uart_set_cancel(port.index, false);
    port.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    port.reader = std::thread(receive_loop, &port);
}

void device_set_line(void* context, const uart_line& line) {
    tty_port& port = *static_cast<tty_port*>(context);
    std::lock_guard<std::mutex> guard(port.lock);
    bool break_changed = port.line_set && port.line.send_break != line.send_break;
    port.line = line;
    port.line_set = true;
    if (!port.opened_once) {
        start_on_first_use(port);
        return;
    }
    if (port.fd < 0) return;
    char why[sizeof port.problem];
    tty_set_line(port.fd, port.path, line, why, sizeof why);
    std::snprintf(port.problem, sizeof port.problem, "%s", why);
    if (break_changed) tty_set_break(port.fd, line.send_break);
}

void device_set_modem(void* context, bool dtr, bool rts) {
    tty_port& port = *static_cast<tty_port*>(context);
    std::lock_guard<std::mutex> guard(port.lock);
    port.dtr = dtr;
    port.rts = rts;
    port.modem_set = true;
    start_on_first_use(port);
    if (port.fd >= 0) tty_set_modem(port.fd, dtr, rts);
}

void device_transmit(void* context, unsigned char byte) {
    tty_port& port = *static_cast<tty_port*>(context);
    std::lock_guard<std::mutex> guard(port.lock);
    start_on_first_use(port);
    if (port.fd < 0) return;   // nothing attached: the byte goes nowhere
    if (port.tx_pending.load()) {
        port.tx_byte = byte;   // the holding register is overwritten, as on an 8250
        return;
    }
    if (write(port.fd, &byte, 1) == 1) return;
    if (errno == EAGAIN) {
        port.tx_byte = byte;
        port.tx_pending.store(true);
    }
    // Other errors: the device is going away; the receiving thread notices.
}

// Transmitter empty unless a byte waits for room in the device's output
// queue; checked on every line status read, so the common case is one load.
bool device_transmitter_ready(void* context) {
    tty_port& port = *static_cast<tty_port*>(context);
    if (!port.tx_pending.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(port.lock);
    if (!port.tx_pending.load()) return true;
    if (port.fd < 0 || write(port.fd, &port.tx_byte, 1) == 1 || errno != EAGAIN) {
        port.tx_pending.store(false);
        return true;
    }
    return false;
}

void device_discard_input(void* context) {
    tty_port& port = *static_cast<tty_port*>(context);
    port.ring_emptied.store(true);
    std::lock_guard<std::mutex> guard(port.lock);
    if (port.fd >= 0) tcflush(port.fd, TCIFLUSH);
}

bool device_connected(void* context) {
    tty_port& port = *static_cast<tty_port*>(context);
    std::lock_guard<std::mutex> guard(port.lock);
    return port.fd >= 0;
}

bool device_problem(void* context, char* text, unsigned size) {
    tty_port& port = *static_cast<tty_port*>(context);
    std::lock_guard<std::mutex> guard(port.lock);
    if (!port.problem[0]) return false;
    std::snprintf(text, size, "%s", port.problem);
    return true;
}

}  // namespace

void tty_port_init(tty_port& port, int index, const char* path) {
    port.index = index;
    std::snprintf(port.path, sizeof port.path, "%s", path);
    port.device.context = &port;
    port.device.set_line = device_set_line;
    port.device.set_modem = device_set_modem;
    port.device.transmit = device_transmit;
    port.device.transmitter_ready = device_transmitter_ready;
    port.device.transmitter_pending = &port.tx_pending;
    port.device.problem = device_problem;
    port.device.connected = device_connected;
    port.device.discard_input = device_discard_input;
    port.device.name = port.path;
    pc_uart_attach(index, &port.device);
}

void tty_port_stop(tty_port& port) {
    pc_uart_attach(port.index, nullptr);
    if (port.reader.joinable()) {
        port.stopping.store(true);
        std::uint64_t one = 1;
        (void)!write(port.wake_fd, &one, sizeof one);
        pc_uart_set_cancel(port.index, true);
        port.reader.join();
        pc_uart_set_cancel(port.index, false);
    }
    std::lock_guard<std::mutex> guard(port.lock);
    tty_close(port.fd);
    port.fd = -1;
    if (port.wake_fd >= 0) close(port.wake_fd);
    port.wake_fd = -1;
    port.opened_once = false;
    port.line_set = false;
    port.modem_set = false;
    port.problem[0] = '\0';
    port.tx_pending.store(false);
}
