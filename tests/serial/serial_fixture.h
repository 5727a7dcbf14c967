// Shared set-up of the serial tests: the PC stand-in at power-on, a fake
// device behind each UART that records what reaches it as text lines, a
// test clock, and helpers to hand bytes to a UART as its receiving thread
// would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/pc.h"
#include "platform/pc_uart.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"

// Records "line 2400 7E1", "modem dtr=1 rts=1", "send 41".
struct fake_serial_device {
    uart_device device{};
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<bool> transmitter_free{true};
};
void fake_device_attach(fake_serial_device& fake, int index);
std::vector<std::string> fake_device_take(fake_serial_device& fake);

// The test clock: bios_ticks returns `ticks`; each pc_idle advances it by
// one, and after `free_after` idles frees the transmitter of `frees`.
struct fake_clock {
    static std::atomic<unsigned long> ticks;
    static std::atomic<int> idles;
    static fake_serial_device* frees;
    static int free_after;
    static void install(unsigned long start);
};

// Hands bytes to UART `index` from a thread of its own, as the device's
// receiving thread does; join() waits until every byte has been taken.
struct byte_feeder {
    std::thread thread;
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> errors;
    byte_feeder(int index, std::string text, std::vector<unsigned char> error_bits = {});
    ~byte_feeder();
    void join();
};

// Delivers bytes on the calling thread; the receive routine must be
// installed (link_open), or this waits for ever.
void deliver(int index, const std::string& text, unsigned char errors = 0);

struct serial_fixture : ::testing::Test {
    fake_serial_device fake[4];
    void SetUp() override;
    void TearDown() override;
};
