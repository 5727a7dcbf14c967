// Text console: an 80x25 screen of (character, attribute) cells with a
// cursor, the current attribute and a queue of DOS key codes.
//
// The system's screens and dialogs write here with the conio operations, and
// the system's standard output and input (out_printf, out_putchar, in_gets,
// in_flush) reach the same screen and keyboard. Nothing here touches the real
// terminal: a host adapter (host/terminal) paints `console.cells` and feeds
// keys through console_push_key, and tests read the cells directly.
//
// Keys are DOS codes: Enter 13, Escape 27, Backspace 8, Tab 9, and an
// extended key as 0 followed by its scan code (Left 75, Right 77, Up 72,
// Down 80, F1 59 ... F10 68, Home 71, End 79, PgUp 73, PgDn 81, Ins 82, Del 83).
//
// Thread: the program thread only, except console_push_key, which any thread
// may call.
#pragma once

#include <cstdarg>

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

// Clears the screen and the key queue and puts the defaults back (tests).
void console_reset();

// conio operations.
void textmode(int mode);
void clrscr();
void textattr(int attribute);
void highvideo();
void normvideo();
void gotoxy(int column, int row);
int wherex();
int wherey();
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* text);
int putch(int c);
// buffer[0] holds the maximum m; reads at most m - 1 characters, echoed;
// buffer[1] receives the count, the text starts at buffer + 2 with a NUL.
// The buffer must hold m + 2 bytes. Returns buffer + 2.
char* cgets(char* buffer);
// Next key, blocking, without echo; does not check for a keyboard break.
int getch();
// True when a key is waiting; nothing is consumed. Checks for a break.
int kbhit();

// The system's standard output and input. A newline on standard output
// starts a new line at column 1. in_gets reads one line with echo into a
// buffer of `size` bytes (at most size - 1 characters are taken; further
// typed characters are refused as cgets refuses them) and returns buffer.
int out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int out_vprintf(const char* format, va_list args);
int out_putchar(int c);
char* in_gets(char* buffer, int size);
// Discards keys typed ahead (flushing standard input).
void in_flush();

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
};
void console_set_host(const console_host& host);
const console_host& console_get_host();

struct console_no_input {};
