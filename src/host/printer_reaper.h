// Awaiting the end of printer commands in the background, so that the user
// has the prompt back as soon as a printout is handed over, and a command
// that never ends (a network tool without a quit option) cannot hold the
// program.
//
// Each command runs in a process group of its own, led by its shell. A
// command is awaited until it ends or its time limit passes; then the whole
// group is ended: SIGTERM, and SIGKILL for what is left a second later.
// Commands are awaited side by side: a printout that starts while an earlier
// command is still awaited does not wait for it, and the earlier one keeps
// its own limit.
//
// Thread: the program thread; `report` runs on a thread of the reaper.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Awaits the command led by `pid` (and keeps `error_fd`, its error output,
// which the reaper closes). When it exits with a status other than 0, ends
// by a signal, or is still running after limit_ms, `report` gets the reason:
// the first line of its error output, "exited with status 3", "did not end
// within 60 s; stopped". A null `report` awaits without reporting.
void printer_reaper_await(pid_t pid, int error_fd, int limit_ms, std::function<void(const std::string&)> report);

// Gives every awaited command up to wait_ms to end by itself (0: none) and
// reports those that do as usual; the rest are ended without a report.
// Returns when all are gone.
void printer_reaper_finish_all(int wait_ms);

// Commands still awaited (tests).
int printer_reaper_count();
