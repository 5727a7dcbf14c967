// Waking the program thread. The program never busy-waits: a loop with
// nothing to do calls event_wait, which returns when a key has been queued,
// a byte delivered (event_notify from the receiving thread), a keyboard break
// is pending, or the time limit has passed.
//
// Thread: event_notify from any thread, and from a signal handler when the
// host's notifier is async-signal-safe (the terminal adapter's eventfd is);
// event_wait from the program thread only.
#pragma once

void event_notify();
// timeout_ms < 0 waits without limit. Checks for a keyboard break first.
void event_wait(int timeout_ms);

// Host side: a notifier that interrupts the host's pump (an eventfd write).
// Without one, event_notify wakes a condition variable that event_wait uses
// when no host pump is installed.
void events_set_notifier(void (*notify)());

// A watch run on the program thread after every wake-up of a wait (event_wait
// and the console's key waits), for screens that show a state other threads
// change (the serial link's). nullptr removes it. Program thread only.
void events_set_watch(void (*watch)());
void events_run_watch();
