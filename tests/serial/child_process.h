// Starting a built program (velk-sim) from a test with its standard output
// and standard error on pipes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct child_process {
    pid_t pid = -1;
    int out = -1;   // its standard output
    int err = -1;   // its standard error
};

// Starts `program` with `args` (not counting argv[0]).
child_process child_start(const std::string& program, const std::vector<std::string>& args);
// Reads one line of standard output, without its newline; "" at the end.
std::string child_read_line(child_process& child);
// Reads the rest of a stream to its end.
std::string child_read_all(int fd);
// Reads a stream into `text` until it holds `wanted`, the stream ends or
// `ms` pass; true when `wanted` came.
bool child_read_until(int fd, const std::string& wanted, std::string& text, int ms = 30000);
// Waits for the end; returns the exit code, or 128 + signal.
int child_wait(child_process& child);
// Runs to the end and returns its standard output; `code` gets the exit code.
std::string child_run(const std::string& program, const std::vector<std::string>& args, int* code,
                      std::string* error_text = nullptr);
// The path of a program of the build (velk-sim).
std::string built_program(const char* name);
