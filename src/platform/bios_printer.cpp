/*
 * Sends print and status calls for printer 0 through one table of function pointers, and answers
 * with the absent status where the needed pointer is null. Failure reports travel apart from that:
 * a text is left in a single slot under a lock, the program thread is woken, and it takes the text
 * out later. The recorder is one more such table, which keeps its bytes in a global.
 */
#include "platform/bios_printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/events.h"

printer_recorder_state printer_recorder;

namespace {

struct bios_printer_state {
    printer_destination destination{};
};

bios_printer_state bios_printer{};

struct job_failure_state {
    std::mutex lock;
    std::string text;
    bool waiting = false;
};
job_failure_state job_failure;

unsigned recorder_status() {
    ++printer_recorder.status_reads;
    return printer_recorder.status;
}

unsigned recorder_put(std::uint8_t byte) {
    printer_recorder.bytes.push_back(byte);
    return printer_recorder.status;
}

void recorder_end_job() {
    std::size_t size = printer_recorder.bytes.size();
    std::size_t last = printer_recorder.job_ends.empty() ? 0 : printer_recorder.job_ends.back();
    // Only bytes added since the last end make a job. Three bytes and an end give {3}, two more
    // and an end give {3, 5}, and a further end adds nothing.
    if (size > last) {
        printer_recorder.job_ends.push_back(size);
        if (printer_recorder.job_failure) printer_report_job_failure(printer_recorder.job_failure);
    }
}

void recorder_not_ready_reason(char* text, std::size_t size) {
    if (printer_recorder.not_ready_reason) std::snprintf(text, size, "%s", printer_recorder.not_ready_reason);
}

}  // namespace

void bios_printer_set_destination(const printer_destination& destination) {
    // Must come before the assignment, which overwrites the only pointer to the old destination's
    // end_job.
    printer_end_job();
    bios_printer.destination = destination;
}

unsigned biosprint(int function, int byte, int printer) {
    const printer_destination& d = bios_printer.destination;
    if (printer != 0) return bios_printer_absent_status;
    switch (function) {
    case bios_print_byte:
        if (!d.put) return bios_printer_absent_status;
        return d.put(static_cast<std::uint8_t>(byte)) & 0xFF;
    case bios_printer_initialize:
    case bios_printer_status:
        if (!d.status) return bios_printer_absent_status;
        return d.status() & 0xFF;
    default:
        return bios_printer_absent_status;
    }
}

void printer_end_job() {
    if (bios_printer.destination.end_job) bios_printer.destination.end_job();
}

bool printer_not_ready_reason(char* text, std::size_t size) {
    // Emptied first, so a destination that writes nothing yields false.
    text[0] = '\0';
    if (bios_printer.destination.not_ready_reason) bios_printer.destination.not_ready_reason(text, size);
    return text[0] != '\0';
}

void printer_report_job_failure(const char* text) {
    {
        std::lock_guard<std::mutex> guard(job_failure.lock);
        job_failure.text = text;
        job_failure.waiting = true;
    }
    // Outside the block, so the woken thread does not find the lock still held.
    event_notify();
}

bool printer_job_failure_waiting() {
    std::lock_guard<std::mutex> guard(job_failure.lock);
    return job_failure.waiting;
}

bool printer_take_job_failure(char* text, std::size_t size) {
    std::lock_guard<std::mutex> guard(job_failure.lock);
    const bool was_waiting = job_failure.waiting;
    // One byte is kept for the NUL: a 10-character text with size 8 gives 7 characters. A size of
    // 0 would wrap round here.
    std::size_t n = was_waiting ? std::min(job_failure.text.size(), size - 1) : 0;
    std::memcpy(text, job_failure.text.data(), n);
    text[n] = '\0';
    job_failure.waiting = false;
    return was_waiting;
}

void bios_printer_use_recorder() {
    // Ends the job before the clearing, because a recorder already installed would otherwise add
    // its job end to the fresh state.
    printer_end_job();
    printer_recorder = printer_recorder_state{};
    bios_printer.destination = {recorder_status, recorder_put, recorder_end_job, recorder_not_ready_reason};
}

void bios_printer_reset() {
    printer_end_job();
    bios_printer = bios_printer_state{};
    printer_recorder = printer_recorder_state{};
    char dropped[1];
    // Called only to clear the waiting flag; one byte holds just the NUL. It follows the job end
    // above, which may itself report a failure.
    printer_take_job_failure(dropped, sizeof dropped);
}
