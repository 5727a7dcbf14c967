// The host side of the BIOS printer: the destination named by VELK_LPT1
// (see printer_target.h), installed behind printer 0 by host_printer_init
// (host_init.h). The destination comes from the environment only.
//
// A printout is one job. Its bytes are gathered and written in blocks; the
// job ends at printer_end_job (bios_printer.h): a file is closed, a
// connection finished, a command's input closed. The command's end is
// awaited in the background (printer_reaper.h), for at most
// command_end_timeout_ms, so the user has the prompt back at once.
// Between jobs a device is not held open, so other programs can print.
//
// Status, as the BIOS byte:
//   parallel device   LPGETSTATUS mapped (ack and error inverted)
//   USB device        usblp's status mapped; never busy
//   other device/FIFO ready when it opens for writing
//   file              ready when it can be appended to (or created)
//   tcp:HOST:PORT     ready when the printer accepts the connection, which
//                     is then kept for the job that follows
//   |command          ready
// A write that fails or takes nothing for write_timeout_ms makes the rest of
// the job be dropped and the status read time-out and I/O error until the
// job ends; the reason is kept in `problem`.
//
// A job that failed (a write, a connection reset by the printer, a command
// that failed or did not end) is reported to the BIOS service
// (printer_report_job_failure) as "LPT1 <VELK_LPT1>: <reason>". On a
// shutdown request the job is dropped and its command ended at once; at a
// normal end of the program commands still awaited get finish_timeout_ms.
//
// Thread: the program thread only (the reaper reports from its own).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/printer_command.h"
#include "host/printer_target.h"

struct host_printer_state {
    bool installed = false;
    printer_target target;
    int fd = -1;                        // the job's descriptor, or a tcp connection waiting for it
    bool in_job = false;
    unsigned job_fault = 0;             // status bits of a fault in this job; 0: none
    printer_command_process command;
    std::array<std::uint8_t, 16384> pending{};   // taken, not yet written: written a block at a time
    std::size_t pending_count = 0;
    int write_timeout_ms = 30000;
    int connect_timeout_ms = 5000;
    int finish_timeout_ms = 2000;
    int command_end_timeout_ms = 60000;
    std::string problem;                // the last thing that went wrong, for the user
    std::string not_ready_reason;       // why the last status question read not ready; "" when it read ready
};
extern host_printer_state host_printer;

// What went wrong last with the printer ("" when nothing did).
const char* host_printer_problem();
// Ends any job and every command still awaited, closes what is open and
// forgets the destination (tests).
void host_printer_reset();
