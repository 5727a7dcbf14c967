// The |command destination: a command (such as `lp -o raw`) that reads the
// printout on its standard input.
//
// Thread: the program thread.
#pragma once

#include <sys/types.h>

#include <string>

struct printer_command_process {
    int fd = -1;          // the command's standard input
    pid_t pid = -1;
    int error_fd = -1;    // an unlinked file that keeps the command's error output
};
// Starts `sh -c command` with its standard input on a pipe and its output
// away from the terminal. False with the reason in `problem`.
bool printer_command_start(const std::string& command, printer_command_process& process, std::string& problem);
// Closes the pipe and waits for the command; `stop` first ends it (a job
// that timed out). False, with the command's complaint in `problem`, when it
// did not exit with status 0.
bool printer_command_finish(printer_command_process& process, bool stop, std::string& problem);
