/*
 * Turns break and shutdown requests into action on whichever thread calls check_break: raising one
 * only sets an atomic flag and signals an event, and a shutdown is looked at before a break.
 */
#include "platform/keyboard_break.h"

#include <atomic>

#include "platform/events.h"
#include "platform/program_exit.h"

namespace {

std::atomic<bool> pending{false};
std::atomic<bool> shutdown{false};
int break_checking = 0;   // DOS starts with checking at console I/O only
void (*installed_handler)() = nullptr;

}  // namespace

void break_raise() {
    pending.store(true);
    event_notify();
}

bool break_pending() { return pending.load(); }
void break_clear() { pending.store(false); }

int getcbrk() { return break_checking; }

int setcbrk(int value) {
    break_checking = value ? 1 : 0;
    return break_checking;
}

void ctrlbrk(void (*handler)()) { installed_handler = handler; }

void shutdown_raise() {
    shutdown.store(true);
    event_notify();
}

bool shutdown_pending() { return shutdown.load(); }

void check_break() {
    if (shutdown.load(std::memory_order_relaxed)) program_exit(0);
    if (!installed_handler || !pending.load(std::memory_order_relaxed)) return;
    // Cleared before the call because the handler may leave by throwing; the same break would
    // otherwise fire again at the next check.
    pending.store(false);
    installed_handler();
}
