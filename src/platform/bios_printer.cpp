#include "platform/bios_printer.h"

printer_recorder_state printer_recorder;

namespace {

struct bios_printer_state {
    printer_destination destination{};
};

bios_printer_state bios_printer{};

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
    if (size > last) printer_recorder.job_ends.push_back(size);
}

}  // namespace

void bios_printer_set_destination(const printer_destination& destination) {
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

void bios_printer_use_recorder() {
    printer_end_job();
    printer_recorder = printer_recorder_state{};
    bios_printer.destination = {recorder_status, recorder_put, recorder_end_job};
}

void bios_printer_reset() {
    printer_end_job();
    bios_printer = bios_printer_state{};
    printer_recorder = printer_recorder_state{};
}
