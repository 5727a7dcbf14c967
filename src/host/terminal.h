// Terminal adapter: paints the console's 80x25 cells on the real terminal
// (24 of them on an 80 x 24 one)
// with ncurses (the 16 PC colours) and turns the terminal's key bytes into
// DOS key codes. It also runs the program thread's input wait: stdin, a
// wake-up eventfd and the graphics display's events, so that the program
// never busy-waits.
//
// Signals: SIGINT is a keyboard break; SIGTERM and SIGHUP ask the program to
// end (terminate_requested); SIGWINCH re-reads the size. The terminal is
// restored on every way out.
//
// Thread: the program thread, except terminal_wake (any thread, and signal
// handlers).
#pragma once

#include <cstddef>

struct console_state;

// Starts the adapter on stdin/stdout; false when stdin is not a terminal.
bool terminal_start();
void terminal_stop();
bool terminal_active();

// On a terminal of fewer than 25 rows (24 at least) the console is seen
// through a view of 24 rows: the console row (0-based) shown first.
int terminal_view_top(const console_state& screen, int terminal_rows);

// The graphics display plugs into the wait loop with these.
struct display_hooks {
    void (*poll_events)() = nullptr;   // move window events into the key queue
    int max_wait_ms = -1;              // longest block while the display needs polling; -1 none
    void (*present)() = nullptr;       // show the graphics screen
    bool (*showing)() = nullptr;       // true while graphics cover the text screen
};
void terminal_set_display_hooks(const display_hooks& hooks);

// For displays that draw on the terminal themselves (sixel, block text):
// leave curses painting, write raw bytes, and come back.
void terminal_suspend();
void terminal_resume();
void terminal_write_raw(const char* data, std::size_t length);
// A picture written outside curses (suspend, write, resume), and the wipe
// that clears it again before the text screen is painted back.
void terminal_write_picture(const char* data, std::size_t length);
void terminal_wipe_picture();
void terminal_size(int* columns, int* rows);
int terminal_input_fd();

// SIGTERM or SIGHUP arrived: the program should end as after a power cut,
// but cleanly.
bool terminal_terminate_requested();
void terminal_wake();
