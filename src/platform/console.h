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

#include "platform/console_state.h"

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
// getch that gives up, returning -1, when `news()` holds before a key is
// taken: checked before each wait, and again after every wake-up
// (event_notify), so news from another thread ends the wait.
int getch_until(bool (*news)());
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

