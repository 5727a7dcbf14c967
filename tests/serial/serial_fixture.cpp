/*
 * Stands in for the devices behind the four UARTs and for the clock, so that a test can check what
 * the driver sends out. The UART calls the hooks set by fake_device_attach, which get the fake
 * back from the context pointer and append a text line under its lock; fake_device_take empties
 * that list. Bytes go the other way through pc_uart_receive, on the caller's thread in deliver or
 * on a thread of its own in byte_feeder.
 */
#include "serial_fixture.h"

#include <cstdio>

#include "platform/console_state.h"

namespace {

fake_serial_device& fake_of(void* context) { return *static_cast<fake_serial_device*>(context); }

void record(fake_serial_device& fake, const std::string& line) {
    std::lock_guard<std::mutex> guard(fake.lock);
    fake.lines.push_back(line);
}

void fake_set_line(void* context, const uart_line& line) {
    char text[64];
    std::snprintf(text, sizeof text, "line %lu %d%c%d%s", line.baud, line.data_bits, line.parity, line.stop_bits,
                  line.send_break ? " break" : "");
    record(fake_of(context), text);
}

void fake_set_modem(void* context, bool dtr, bool rts) {
    char text[64];
    std::snprintf(text, sizeof text, "modem dtr=%d rts=%d", dtr ? 1 : 0, rts ? 1 : 0);
    record(fake_of(context), text);
}

void fake_transmit(void* context, unsigned char byte) {
    char text[16];
    std::snprintf(text, sizeof text, "send %02X", byte);
    record(fake_of(context), text);
}

bool fake_transmitter_ready(void* context) { return fake_of(context).transmitter_free.load(); }

unsigned long clock_ticks() { return fake_clock::ticks.load(); }
void clock_idle() {
    ++fake_clock::ticks;
    // The count is raised before the comparison: with free_after 3 the third idle frees the
    // transmitter, and with 0 the first idle already compares 1, so none does.
    if (++fake_clock::idles == fake_clock::free_after && fake_clock::frees) fake_clock::frees->transmitter_free = true;
}

}  // namespace

std::atomic<unsigned long> fake_clock::ticks{0};
std::atomic<int> fake_clock::idles{0};
fake_serial_device* fake_clock::frees = nullptr;
int fake_clock::free_after = 0;

// Clears frees and free_after too, so a test sets those after this call.
void fake_clock::install(unsigned long start) {
    ticks = start;
    idles = 0;
    frees = nullptr;
    free_after = 0;
    pc_clock_hooks hooks;
    hooks.ticks = clock_ticks;
    hooks.idle = clock_idle;
    pc_set_clock(hooks);
}

void fake_device_attach(fake_serial_device& fake, int index) {
    fake.device.context = &fake;
    fake.device.set_line = fake_set_line;
    fake.device.set_modem = fake_set_modem;
    fake.device.transmit = fake_transmit;
    fake.device.transmitter_ready = fake_transmitter_ready;
    pc_uart_attach(index, &fake.device);
}

std::vector<std::string> fake_device_take(fake_serial_device& fake) {
    std::lock_guard<std::mutex> guard(fake.lock);
    std::vector<std::string> lines;
    lines.swap(fake.lines);
    return lines;
}

byte_feeder::byte_feeder(int index, std::string text, std::vector<unsigned char> error_bits)
    : bytes(text.begin(), text.end()), errors(std::move(error_bits)) {
    // Pads missing error bits with 0, so both arrays have one entry per byte.
    errors.resize(bytes.size(), 0);
    // Started only here, since the thread reads bytes and errors, which are declared after it and
    // so are built later.
    thread = std::thread([this, index] {
        pc_uart_receive(index, bytes.data(), errors.data(), static_cast<int>(bytes.size()));
    });
}

byte_feeder::~byte_feeder() {
    if (thread.joinable()) {
        // A test that failed early: let the thread go.
        for (int index = 0; index < 4; ++index) pc_uart_set_cancel(index, true);
        thread.join();
        // Withdrawn only after the join, or the thread might miss the cancel and go on waiting.
        for (int index = 0; index < 4; ++index) pc_uart_set_cancel(index, false);
    }
}

void byte_feeder::join() { thread.join(); }

void deliver(int index, const std::string& text, unsigned char errors) {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    std::vector<unsigned char> error_bits(bytes.size(), errors);
    pc_uart_receive(index, bytes.data(), error_bits.data(), static_cast<int>(bytes.size()));
}

void serial_fixture::SetUp() {
    pc_set_clock(pc_clock_hooks{});
    pc_reset();
    aux_driver_reset();
    rx_reset();
    comm_port_index = 0;
    for (int index = 0; index < 4; ++index) fake_device_attach(fake[index], index);
    console_reset();
    console_set_host(console_host{});
}

void serial_fixture::TearDown() {
    // The fakes are members of the fixture and end with it, so no UART may keep a pointer to one.
    for (int index = 0; index < 4; ++index) pc_uart_attach(index, nullptr);
    pc_set_clock(pc_clock_hooks{});
    pc_reset();
}
