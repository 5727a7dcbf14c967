/*
 * Lets the program thread sleep until something happens. event_notify either calls the installed
 * notifier or sets a flag under a lock and signals; event_wait matches it by running the host's
 * pump or waiting on that flag. After a wait the watch runs, then the break check.
 */
#include "platform/events.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/console.h"
#include "platform/keyboard_break.h"

namespace {

std::atomic<void (*)()> notifier{nullptr};
std::mutex wake_lock;
std::condition_variable wake_signal;
bool wake_pending = false;
void (*wake_watch)() = nullptr;

}  // namespace

void events_set_notifier(void (*notify)()) { notifier.store(notify); }

void event_notify() {
    if (auto notify = notifier.load()) {
        notify();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(wake_lock);
        // The flag is kept until a wait consumes it, so a notification arriving before event_wait
        // starts waiting is not lost.
        wake_pending = true;
    }
    wake_signal.notify_all();
}

void event_wait(int timeout_ms) {
    check_break();
    if (console_key_waiting()) return;
    const console_host& host = console_get_host();
    if (host.pump) {
        host.pump(timeout_ms);
    } else {
        std::unique_lock<std::mutex> guard(wake_lock);
        if (timeout_ms < 0) {
            wake_signal.wait(guard, [] { return wake_pending || break_pending(); });
        } else {
            wake_signal.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                 [] { return wake_pending || break_pending(); });
        }
        wake_pending = false;
    }
    events_run_watch();
    check_break();
}

void events_set_watch(void (*watch)()) { wake_watch = watch; }

void events_run_watch() {
    if (wake_watch) wake_watch();
}
