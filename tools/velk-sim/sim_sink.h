// Where the simulated counter's bytes go: a pseudo-terminal it makes, a
// serial device, or a file; paced at a baud rate (10 bits a character:
// start, 7 data, parity, stop) or flat out. On a pty or a device, bytes
// coming back from the line (keys typed in velk's dumb terminal) are
// reported on standard error as they arrive.
//
// Thread: one.
#pragma once

#include <chrono>
#include <cstddef>

struct sim_sink {
    enum { none, pty, device, file } kind = none;
    int fd = -1;          // the side the counter writes
    int slave_fd = -1;    // pty: the far side, held open so that a reader closing it is no hangup
    bool may_wait = false;   // file: a pipe or terminal, whose writes may wait for its reader
    char pty_path[256] = "";
    char link_path[1024] = "";   // pty: a symbolic link to pty_path, removed on close
    bool paced = false;
    double bytes_per_second = 240;
    std::chrono::steady_clock::time_point next_due{};
    bool report_input = true;
    // Flat out, bytes go to the line in blocks of this buffer.
    char out_buffer[16384];
    std::size_t out_length = 0;
    unsigned long long bytes_received = 0;
};

// Each returns false with a message in `error`.
bool sink_open_pty(sim_sink& sink, unsigned long baud, const char* link, char* error, std::size_t size);
bool sink_open_device(sim_sink& sink, const char* path, unsigned long baud, char* error, std::size_t size);
bool sink_open_file(sim_sink& sink, const char* path, char* error, std::size_t size);   // "-": stdout

void sink_set_pacing(sim_sink& sink, unsigned long baud);   // 0: flat out
// Writes all bytes, paced; false when the line failed or a stop was asked.
bool sink_write(sim_sink& sink, const char* data, std::size_t length);
// Sends what the flat-out buffer holds; false when the line failed.
bool sink_flush(sim_sink& sink);
// A quiet spell on the line (paced only).
void sink_pause(sim_sink& sink, double seconds);
// Waits until the far side has taken every byte written (a pty's input
// queue empty, a device's output drained), or a stop was asked.
void sink_drain(sim_sink& sink);
// Reports incoming bytes until a stop is asked.
void sink_hold(sim_sink& sink);
void sink_close(sim_sink& sink);

// SIGINT, SIGTERM or SIGHUP has come (they are blocked and read from a
// signalfd that every wait of the sink polls, so one ends any wait at once).
bool sink_stop_requested();
void sink_install_signals();
