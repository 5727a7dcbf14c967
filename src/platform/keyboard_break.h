// The keyboard break (Ctrl-C / Ctrl-Break, SIGINT).
//
// A break sets a pending flag (break_raise: from a signal handler, the
// window, or a test). The stand-ins' operations that check for a break call
// check_break: when a break is pending and a handler is installed with
// ctrlbrk, the handler runs; the system's handler closes graphics and throws
// keyboard_break, which the main loop catches. Console output and input,
// kbhit, sleep, waits and the system's file reads and writes check always;
// with setcbrk(1) (the system's setting) that is "every system call".
// getch never checks.
#pragma once

struct keyboard_break {};

// Any thread, async-signal-safe.
void break_raise();
bool break_pending();
void break_clear();

int getcbrk();
int setcbrk(int value);   // returns the new value
void ctrlbrk(void (*handler)());

// A request to end the program as after a power cut, but cleanly (SIGTERM,
// SIGHUP, the terminal gone): check_break then ends the program through
// program_exit(0), which runs the exit actions (log synced, interrupt
// removed, terminal restored). Any thread, async-signal-safe.
void shutdown_raise();
bool shutdown_pending();

// Ends the program on a shutdown request; runs the handler when a break is pending. Without a handler a pending
// break stays pending.
void check_break();
