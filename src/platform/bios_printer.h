// BIOS printer service stand-in (interrupt 17h): status and byte output for
// printer 0, the first parallel port (LPT1).
//
// The service owns one destination, installed by the host adapter
// (host/printer_host: a device, a file, a network port or a command) or by a
// test (the recorder below). Without one, printer 0 reads as absent.
//
// Status byte, as the BIOS returns it:
//   0x80 not busy, 0x40 acknowledge, 0x20 out of paper, 0x10 selected,
//   0x08 I/O error, 0x01 time-out.
//
// Bytes go to the destination unchanged, in order, one per call; a zero byte
// is data like any other. The destination collects them into a job, which
// reaches the printer whole when printer_end_job is called.
//
// A job that failed is reported by its destination (printer_report_job_failure),
// when it ends or later: the end of a printer command is awaited in the
// background. The system shows the report where its screens leave room.
//
// Thread: the program thread only, except printer_report_job_failure and
// printer_job_failure_waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr unsigned bios_printer_not_busy = 0x80;
constexpr unsigned bios_printer_acknowledge = 0x40;
constexpr unsigned bios_printer_paper_out = 0x20;
constexpr unsigned bios_printer_selected = 0x10;
constexpr unsigned bios_printer_io_error = 0x08;
constexpr unsigned bios_printer_time_out = 0x01;
// A printer that can take data: selected and not busy.
constexpr unsigned bios_printer_ready_status = bios_printer_not_busy | bios_printer_selected;
// What a port without a usable printer behind it reads as.
constexpr unsigned bios_printer_absent_status = bios_printer_io_error | bios_printer_time_out;

// The service functions, as interrupt 17h's AH.
enum bios_printer_functions { bios_print_byte = 0, bios_printer_initialize = 1, bios_printer_status = 2 };

// What stands behind printer 0. Every member may be null.
struct printer_destination {
    // The status byte now.
    unsigned (*status)() = nullptr;
    // Takes one byte of the current job (starting a job when none is open);
    // returns the status byte after it.
    unsigned (*put)(std::uint8_t byte) = nullptr;
    // Ends the current job: everything taken reaches the printer and the
    // file, connection or pipe is closed. Nothing happens without a job.
    void (*end_job)() = nullptr;
    // Why the status last read as not ready, as "LPT1 <destination>:
    // <reason>", into `text` (cut to `size`); empty when it does not say.
    void (*not_ready_reason)(char* text, std::size_t size) = nullptr;
};

// Installs the destination (replacing the one before, whose job is ended
// first). A destination of all null members makes printer 0 absent again.
void bios_printer_set_destination(const printer_destination& destination);

// The service call: function 0 prints `byte`, 1 initialises (nothing to do
// here: the status is returned), 2 reads the status. Returns the status byte.
// Printers other than 0 and unknown functions read as absent.
unsigned biosprint(int function, int byte, int printer);

// Ends the job of printer 0, so that what was sent so far reaches the
// printer as one printout. Called after a screen dump and at the end of a
// batch run (all its pages are one job: one connection, one command).
void printer_end_job();

// Why printer 0 last read as not ready, from its destination, into `text`
// (at least 1 byte); false, with `text` empty, when it does not say (or no
// destination is installed).
bool printer_not_ready_reason(char* text, std::size_t size);

// Keeps `text` ("LPT1 <destination>: <reason>") as the failure waiting to be
// shown, replacing one not yet shown, and wakes the program thread
// (event_notify). Any thread.
void printer_report_job_failure(const char* text);
// True while a reported failure waits to be shown. Any thread.
bool printer_job_failure_waiting();
// Takes the waiting failure into `text` (cut to fit `size`, which is at least
// 1); false, with `text` empty, when none waits.
bool printer_take_job_failure(char* text, std::size_t size);

// The recorder: an in-memory destination for tests. It keeps every byte and
// where each job ended, and answers the status that the test sets.
struct printer_recorder_state {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> job_ends;   // bytes.size() at each end of a job with bytes
    unsigned status = bios_printer_ready_status;
    int status_reads = 0;
    const char* job_failure = nullptr;   // reported at each end of a job with bytes when set
    const char* not_ready_reason = nullptr;   // what it says when asked why it is not ready
};
extern printer_recorder_state printer_recorder;

// Clears the recorder and installs it as printer 0's destination.
void bios_printer_use_recorder();
// Back to the start state: no destination, recorder cleared.
void bios_printer_reset();
