// The tcp:HOST:PORT destination: a network printer's raw port (9100).
//
// Waits give up at once on a shutdown request (keyboard_break.h).
//
// Thread: the program thread.
#pragma once

#include <string>

// A non-blocking TCP connection to host:port, given up after timeout_ms.
// Returns the socket or -1 with the reason in `problem`.
int printer_tcp_connect(const std::string& host, const std::string& port, int timeout_ms, std::string& problem);
// True while the peer has not closed or reset the connection.
bool printer_tcp_alive(int fd);
// Ends a printout: FIN after the last byte, then what the peer still says is
// read and dropped until it closes (at most timeout_ms), so that closing
// cannot reset the connection while the printer still reads. False, with
// the reason in `problem`, when the printer reset the connection.
bool printer_tcp_finish(int fd, int timeout_ms, std::string& problem);
