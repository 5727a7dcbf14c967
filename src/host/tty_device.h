// One host serial device (a tty) as the emulated UART needs it: opened
// without becoming the controlling terminal, locked against a second
// program, raw, and set to the speed and frame the UART's registers select.
//
// Thread: any; the functions keep no state of their own apart from the
// mark parser, which belongs to the thread that reads.
#pragma once

#include <cstddef>

#include "platform/pc_uart.h"

// Opens `path` for the UART: non-blocking, exclusively flock'ed, refusing a
// tty that is some process's controlling terminal (a login on a serial
// console, a terminal window), and sets it raw at 2400 baud 7E1 with
// receiver on, modem lines ignored, parity errors marked (PARMRK).
// Returns the descriptor, or -1 with a short reason in `problem`
// ("/dev/ttyS0: No such file or directory", "...: locked by another program").
int tty_open(const char* path, char* problem, std::size_t size);
void tty_close(int fd);

// Sets speed and frame; the speed is the nearest standard one. Reads the
// settings back: `problem` gets a note when a real port did not take them.
// A pseudo-terminal keeps only the speed, which is normal and no problem.
// Returns false when the device refused the settings.
bool tty_set_line(int fd, const char* path, const uart_line& line, char* problem, std::size_t size);

// Raises or drops DTR and RTS (TIOCMBIS / TIOCMBIC). A pseudo-terminal has
// no modem lines (ENOTTY); that is not an error.
void tty_set_modem(int fd, bool dtr, bool rts);
// Starts or ends a break condition (TIOCSBRK / TIOCCBRK).
void tty_set_break(int fd, bool on);

// True for a pseudo-terminal's slave side.
bool tty_is_pty(int fd);

// The receiver marks a byte that arrived with a parity or framing error as
// 0xFF 0x00 byte, a break as 0xFF 0x00 0x00, and a real 0xFF as 0xFF 0xFF.
// tty_unmark turns `count` marked input bytes into plain bytes with their
// line status error bits (pc_uart.h); a mark split between two reads is
// carried over in the parser. Returns the number of plain bytes.
struct tty_mark_parser {
    int state = 0;   // 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
};
int tty_unmark(tty_mark_parser& parser, const unsigned char* input, int count, unsigned char* bytes,
               unsigned char* errors);
