// Writing a printout to a descriptor: a device, a file, a socket or a pipe.
//
// Thread: the program thread (SIGPIPE is blocked for the calling thread only
// while it writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class printer_write_result { written, failed, timed_out };

// Writes all `size` bytes. A descriptor that takes nothing for timeout_ms
// (a printer off line, a command that stopped reading) times out; a broken
// pipe or connection fails with the reason in `problem` and raises no
// SIGPIPE. A shutdown request (keyboard_break.h) fails it at once.
printer_write_result printer_write_all(int fd, const std::uint8_t* bytes, std::size_t size, int timeout_ms,
                                       std::string& problem);
