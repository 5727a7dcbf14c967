// The |command destination: a command (such as `lp -o raw`) that reads the
// printout on its standard input.
//
// Thread: the program thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

struct printer_command_process {
    int fd = -1;          // the command's standard input
    pid_t pid = -1;
    int error_fd = -1;    // an unlinked file that keeps the command's error output
};
// Starts `sh -c command` in a process group of its own, with its standard
// input on a pipe and its output away from the terminal. False with the
// reason in `problem`.
bool printer_command_start(const std::string& command, printer_command_process& process, std::string& problem);
// Closes the pipe, which ends the printout, and leaves the command to the
// reaper (printer_reaper.h): awaited for limit_ms, with `report` told why
// when it fails. Returns at once.
void printer_command_finish(printer_command_process& process, int limit_ms,
                            std::function<void(const std::string&)> report);
