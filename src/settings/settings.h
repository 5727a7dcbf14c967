// The settings of a run: serial port, baud rate, printer type, sample rate
// and the default log file name, in one record for the whole program; filled
// at start-up from the command line or VELK.CFG, never saved. Every area
// reads it; it includes nothing of theirs.
//
// Thread: the program thread.
#pragma once

#include <cstdint>

struct settings_record {
    int port = 1;             // 1..4 (COM1..COM4); VELK.CFG's value is not checked here
    unsigned baud = 2400;     // a member of baud_table
    int printer = 0;          // 0 Epson-compatible, 1 HP LaserJet
    int samplerate = 1;       // chart units per sample, 0..4
    char logfile[80] = "velk.log";   // at most 79 characters
};

extern settings_record settings;
extern char cmdline_log_file[80];   // log file named on the command line, plotted once
extern const std::uint16_t baud_table[6];

void settings_reset();

// 1 when value is one of baud_table.
int baud_is_valid(long value);

// The command line after the program name: none, a log file name, or port,
// baud rate and optionally printer type. Reads VELK.CFG unless the arguments
// carry a port and a baud rate. Returns false (with a message in `problem`)
// when an argument cannot be taken: a log file name longer than 79
// characters, which would not fit and is refused rather than cut.
bool read_command_line(int argc, const char* const* argv, char* problem, int problem_size);

// 1 when VELK.CFG was opened and read, 0 when it could not be opened.
int read_config_file();
