// The host serial device behind one emulated UART: its path, the open tty,
// the settings the UART last selected (applied again after a reopen), and
// the receiving thread.
//
// The device is opened when the program first programs the UART. A device
// that is missing, busy, locked or refused leaves the port as one with
// nothing attached: sent bytes vanish, nothing is received, and the reason
// is kept for serial_device_problem (pc.h). The receiving thread tries to
// open it again every second, so an unplugged USB adapter is taken up again
// when it comes back; reading EOF, EIO or a hangup counts as unplugged.
//
// Thread: tty_port_start/stop from the program thread; the device functions
// from whatever thread writes the UART's registers.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "host/tty_device.h"
#include "platform/pc_uart.h"

struct tty_port {
    int index = 0;
    char path[256] = "";
    uart_device device{};

    std::mutex lock;   // everything below, apart from the atomics
    int fd = -1;
    bool opened_once = false;   // the program has programmed the UART
    char problem[400] = "";
    bool line_set = false;
    uart_line line{};
    bool modem_set = false;
    bool dtr = false;
    bool rts = false;
    // The byte in the transmitter while the device's output queue is full.
    std::atomic<bool> tx_pending{false};
    unsigned char tx_byte = 0;

    std::thread reader;
    int wake_fd = -1;   // eventfd that ends the receiving thread's waits
    std::atomic<bool> stopping{false};
    // The program emptied the ring (discard_input): the receiving thread
    // holds reads back again while the ring is full.
    std::atomic<bool> ring_emptied{false};
};

// Sets the path and attaches the port's device functions to UART `index`.
void tty_port_init(tty_port& port, int index, const char* path);
// Stops the receiving thread, closes the device, detaches it from the UART.
void tty_port_stop(tty_port& port);
// How long the receiving thread waits before it tries a failed device again.
constexpr int tty_retry_ms = 1000;
