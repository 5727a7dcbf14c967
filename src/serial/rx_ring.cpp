// The receive ring filled by rx_interrupt, and the line reader.
#include "serial/rx_ring.h"

#include <atomic>

#include "platform/dos_keys.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/pc.h"
#include "platform/pc_uart.h"
#include "serial/uart.h"

std::int16_t comm_port_index = 0;

namespace {

// 32767 slots: positions 0..32766; head == tail is empty, so at most 32766
// waiting bytes can be told apart. Only rx_interrupt advances head, only
// the program thread advances tail; each is published with release and read
// with acquire. The slots are atomics so that a producer lapping the reader
// (overflow) overwrites a slot as a defined race, not undefined behaviour.
//
// Each slot holds its byte and the lap in which the routine stored it (the
// routine's lap goes up each time head wraps to 0). The reader keeps its own
// lap and reads slots below a head it saw a while ago: when the routine has
// lapped the reader meanwhile, a slot from a later lap means the bytes in
// between were overwritten (the reader goes on with the newer ones, whole
// laps further on), and a slot from an earlier lap means the routine has not
// yet stored it again in the reader's lap: the ring is empty there. So the
// reader never goes back to bytes older than one it has taken.
constexpr std::uint16_t ring_slots = rx_ring_slots;
constexpr std::uint32_t lap_mask = 0xFFFFFF;   // laps are counted in the slots' upper 24 bits

std::uint32_t slot_lap(std::uint32_t slot) { return slot >> 8; }

// head and tail sit on cache lines of their own: written per byte from two
// cores, on one line they would bounce it between them on every byte.
struct receive_ring {
    std::atomic<std::uint32_t> slots[ring_slots];
    alignas(64) std::atomic<std::uint16_t> head{0};
    // The routine's lap; written under the interrupt lock (the routine,
    // rx_reset), an atomic so that rx_ring_peek may read it from any thread.
    std::atomic<std::uint32_t> write_lap{0};
    alignas(64) std::atomic<std::uint16_t> tail{0};
    // The reader's copy of head, read again only when tail has caught up
    // with it, so that the reader does not fetch head's line on every byte;
    // and the burst count (pc.h) at that read. Program thread only.
    std::uint16_t seen_head = 0;
    unsigned seen_burst = 0;
    std::uint32_t read_lap = 0;   // the lap of the slot at tail; program thread only
};
receive_ring rx_ring;

constexpr unsigned prefetch_ahead = 256;

std::uint16_t advance(std::uint16_t position) { return position + 1 == ring_slots ? 0 : position + 1; }

constexpr int byte_cr = 13;

}  // namespace

namespace {

// What rx_interrupt does for `count` bytes in a row, apart from the UART and
// the 8259: each stored at head with the routine's lap, head advanced (a new
// lap at each wrap), and head published once at the end. A run longer than
// the ring overwrites its own first bytes, as byte by byte.
bool store_run(int index, const unsigned char* bytes, int count) {
    if (index != comm_port_index) return false;   // rx_interrupt reads only its own port
    std::uint16_t head = rx_ring.head.load(std::memory_order_relaxed);
    std::uint32_t lap = rx_ring.write_lap.load(std::memory_order_relaxed);
    while (count > 0) {
        int room = ring_slots - head;
        int part = count < room ? count : room;
        std::uint32_t tag = lap << 8;
        std::atomic<std::uint32_t>* slot = &rx_ring.slots[head];
        for (int i = 0; i < part; ++i) slot[i].store(bytes[i] | tag, std::memory_order_relaxed);
        bytes += part;
        count -= part;
        head = static_cast<std::uint16_t>(head + part);
        if (head == ring_slots) {
            head = 0;
            lap = (lap + 1) & lap_mask;
        }
    }
    rx_ring.write_lap.store(lap, std::memory_order_relaxed);
    rx_ring.head.store(head, std::memory_order_release);
    return true;
}

// The free slots: what the routine can store before it overwrites bytes
// the reader has not taken. Read on the receiving thread, which alone moves
// head forward; tail moving on meanwhile only makes more room.
int ring_room(int index) {
    if (index != comm_port_index) return -1;
    int head = rx_ring.head.load(std::memory_order_relaxed);
    int tail = rx_ring.tail.load(std::memory_order_acquire);
    int waiting = head >= tail ? head - tail : head + ring_slots - tail;
    return ring_slots - 1 - waiting;
}

const uart_run_receiver rx_run_receiver{rx_interrupt, store_run, ring_room};

}  // namespace

void link_open(int port_number) {
    rx_reset();
    pc_uart_set_run_receiver(&rx_run_receiver);
    int index = port_number - 1;
    aux_setup(index, 2400, 'E', 7, 1);   // a bad number ends the program here
    comm_port_index = static_cast<std::int16_t>(index);
    aux_install_isr(rx_interrupt, index);
}

void rx_interrupt() {
    int port = comm_port_index;   // written once, before the routine was installed
    if (aux_data_ready(port)) {
        // The error bits in the high byte are dropped: a byte with a parity
        // or framing error is stored like any other.
        unsigned char byte = static_cast<unsigned char>(aux_read_byte(port) & 0xFF);
        std::uint16_t head = rx_ring.head.load(std::memory_order_relaxed);
        const std::uint32_t lap = rx_ring.write_lap.load(std::memory_order_relaxed);
        rx_ring.slots[head].store(byte | lap << 8, std::memory_order_relaxed);
        std::uint16_t next = advance(head);
        if (next == 0) rx_ring.write_lap.store((lap + 1) & lap_mask, std::memory_order_relaxed);
        rx_ring.head.store(next, std::memory_order_release);
        // The slots ahead were last read on the reader's core: ask for them
        // for writing early, so that the store does not wait for them.
        unsigned ahead = head + prefetch_ahead;
        __builtin_prefetch(&rx_ring.slots[ahead < ring_slots ? ahead : ahead - ring_slots], 1);
    }
    pic_end_of_interrupt(port);
}

namespace {

// Tail has caught up with the head last seen: look at head again. False
// when the ring is empty.
[[gnu::noinline]] bool look_at_head(std::uint16_t tail) {
    // Once head has been read during a burst of receive interrupts, the
    // rest of the burst counts as not yet arrived: on the PC the program
    // would not run until the burst is over, and its end wakes the waiting
    // reader. Reading head again at every catch-up would chase the routine
    // byte by byte, moving head's and the slots' cache lines between the
    // two cores for each byte.
    unsigned burst = interrupt_burst_count();
    if ((burst & 1) && burst == rx_ring.seen_burst) return false;
    rx_ring.seen_burst = burst;
    rx_ring.seen_head = rx_ring.head.load(std::memory_order_acquire);
    return rx_ring.seen_head != tail;
}

// The slot at tail is from another lap than the reader's. A later one: the
// routine lapped the reader, which goes on in that lap (true). An earlier
// one: the routine has not stored this slot again yet, so the ring is empty
// here; head is looked at again before the slot is read again (false).
[[gnu::noinline]] bool lap_changed(std::uint32_t slot, std::uint16_t tail) {
    std::uint32_t lap = slot_lap(slot);
    if (((lap - rx_ring.read_lap) & lap_mask) < (lap_mask + 1) / 2) {
        rx_ring.read_lap = lap;
        return true;
    }
    rx_ring.seen_head = tail;
    return false;
}

// rx_get_byte, inline in the line reader's loop.
inline int take_byte() {
    for (;;) {
        std::uint16_t tail = rx_ring.tail.load(std::memory_order_relaxed);
        if (rx_ring.seen_head == tail && !look_at_head(tail)) return -1;
        std::uint32_t slot = rx_ring.slots[tail].load(std::memory_order_relaxed);
        if (slot_lap(slot) != rx_ring.read_lap && !lap_changed(slot, tail)) continue;
        std::uint16_t next = advance(tail);
        if (next == 0) rx_ring.read_lap = (rx_ring.read_lap + 1) & lap_mask;
        rx_ring.tail.store(next, std::memory_order_release);
        // The slots were stored on the receiving thread's core; ask for those
        // a few lines on, but only below the head seen, which the routine no
        // longer writes.
        if ((tail & 15) == 0 && rx_ring.seen_head > tail + prefetch_ahead)
            __builtin_prefetch(&rx_ring.slots[tail + prefetch_ahead], 0);
        return static_cast<int>(slot & 0xFF);
    }
}

// The line reader's way through bytes it has seen stored: from tail up to
// the head last seen, in the reader's lap, into buffer[count..] until a CR
// or the maximum (*ended then); tail is published once for the run. Bytes
// it leaves (another lap's slot, the head seen reached) are for take_byte.
inline int take_run(char* buffer, int count, int maximum, bool* ended) {
    const std::uint16_t start = rx_ring.tail.load(std::memory_order_relaxed);
    const std::uint16_t end = rx_ring.seen_head;
    std::uint16_t tail = start;
    const std::uint32_t lap = rx_ring.read_lap;
    // Up to the head seen or the ring's end, whichever is first: the lap
    // changes at the wrap, which take_byte handles.
    const std::uint16_t limit = end >= tail ? end : ring_slots;
    while (tail < limit) {
        std::uint32_t slot = rx_ring.slots[tail].load(std::memory_order_relaxed);
        if (slot_lap(slot) != lap) break;
        ++tail;
        unsigned char byte = static_cast<unsigned char>(slot & 0xFF);
        buffer[count++] = static_cast<char>(byte);
        if (count >= maximum || byte == byte_cr) {
            *ended = true;
            break;
        }
    }
    if (tail != start) {
        if (tail == ring_slots) {
            tail = 0;
            rx_ring.read_lap = (lap + 1) & lap_mask;
        }
        rx_ring.tail.store(tail, std::memory_order_release);
    }
    return count;
}

}  // namespace

int rx_get_byte() { return take_byte(); }

bool rx_byte_waiting() {
    std::uint16_t tail = rx_ring.tail.load(std::memory_order_relaxed);
    return rx_ring.seen_head != tail || look_at_head(tail);
}

bool rx_wait_for_byte(int timeout_ms) {
    if (rx_byte_waiting()) return true;
    if (!kbhit()) event_wait(timeout_ms);
    return rx_byte_waiting();
}

rx_ring_view rx_ring_peek() {
    return {rx_ring.head.load(std::memory_order_acquire), rx_ring.write_lap.load(std::memory_order_relaxed),
            rx_ring.tail.load(std::memory_order_acquire), rx_ring.read_lap};
}

std::uint32_t rx_ring_slot(unsigned position) {
    return rx_ring.slots[position % ring_slots].load(std::memory_order_relaxed);
}

void rx_reset() {
    // What the device held back for want of room is older than the reset:
    // dropped first, so that bytes stored meanwhile go with the ring.
    pc_uart_discard_input(comm_port_index);
    // The receive routine runs in parallel with the program here, so the
    // reset and its store-and-advance exclude each other.
    bool was_disabled = interrupts_disabled();
    disable();
    // A new lap for both sides: every slot stored before reads as not yet
    // stored again.
    const std::uint32_t lap = (rx_ring.write_lap.load(std::memory_order_relaxed) + 1) & lap_mask;
    rx_ring.write_lap.store(lap, std::memory_order_relaxed);
    rx_ring.read_lap = lap;
    rx_ring.tail.store(0, std::memory_order_release);
    rx_ring.head.store(0, std::memory_order_release);
    rx_ring.seen_head = 0;
    if (!was_disabled) enable();
}

char* rx_read_line(char* buffer, int maximum) {
    int count = 0;
    for (;;) {
        bool ended = false;
        count = take_run(buffer, count, maximum, &ended);
        if (ended) {
            buffer[count] = '\0';
            return buffer;
        }
        int byte = take_byte();
        if (byte < 0) {
            // Nothing waiting: Escape ends the wait, other keys are thrown
            // away; otherwise sleep until a byte, a key or a break arrives.
            if (kbhit()) {
                if (getch() == dos_key::escape) return nullptr;
                continue;
            }
            event_wait(-1);
            continue;
        }
        buffer[count++] = static_cast<char>(byte);
        if (count >= maximum || byte == byte_cr) {
            buffer[count] = '\0';
            return buffer;
        }
    }
}
