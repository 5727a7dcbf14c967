// The console's state and its host side: the 80x25 cells, the cursor, the
// attribute, the key queue and the hooks a host adapter installs. Kept apart
// from the conio operations (console.h) so that a host adapter built on a
// terminal library with its own getch can include it.
//
// Thread: the program thread, except console_push_key*, which any thread may call.
#pragma once

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

struct text_cell {
    unsigned char ch = ' ';
    unsigned char attr = 7;
};

struct console_state {
    text_cell cells[screen_rows][screen_columns];
    int cursor_x = 1;               // 1..80, as gotoxy counts
    int cursor_y = 1;               // 1..25
    unsigned char attr = 7;         // attribute for the next output
    unsigned char normal_attr = 7;  // what normvideo returns to
    unsigned long generation = 0;   // bumped on every change, for painters
};

extern console_state console;

// Key queue, for the host adapters and tests.
void console_push_key(int dos_code);
void console_push_extended_key(int scan_code);
void console_push_text(const char* text);   // each byte as a key
bool console_key_waiting();

// What the console asks of the host, installed by the terminal adapter (or a
// test). Without a host, waiting for a key when none is queued throws
// console_no_input, so a test that forgets a key fails instead of hanging.
struct console_host {
    // Moves host input into the key queue. Waits up to timeout_ms (-1: no
    // limit) for input or a wake-up (event_notify); 0 only polls.
    void (*pump)(int timeout_ms) = nullptr;
    // The program is about to block for a key: show the screen as it stands
    // (paint the text screen, present graphics, take a snapshot).
    void (*before_key_wait)() = nullptr;
    // Called after output at a modest rate, so long outputs show as they go.
    void (*output_progress)() = nullptr;
    // Show the screen as it stands now: the program is about to pause
    // (sleep) with a message up.
    void (*flush_output)() = nullptr;
};
void console_set_host(const console_host& host);
const console_host& console_get_host();

struct console_no_input {};
