#include "host/printer_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "host/host_init.h"
#include "host/printer_device.h"
#include "host/printer_reaper.h"
#include "host/printer_stream.h"
#include "host/printer_tcp.h"
#include "platform/bios_printer.h"
#include "platform/keyboard_break.h"
#include "platform/program_exit.h"

host_printer_state host_printer;

namespace {

bool exit_action_registered = false;

// A job's failure is reported as soon as it is known.
void report_failure(const printer_target& target, const std::string& reason) {
    printer_report_job_failure(printer_failure_text(target, reason).c_str());
}

// A file can take the printout when it can be appended to, or created in its
// folder; otherwise the printout would be lost, so the printer reads as absent.
unsigned file_status() {
    const std::string& path = host_printer.target.path;
    if (access(path.c_str(), F_OK) == 0) {
        if (access(path.c_str(), W_OK) == 0) return bios_printer_ready_status;
    } else {
        std::size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (access(folder.c_str(), W_OK | X_OK) == 0) return bios_printer_ready_status;
    }
    host_printer.problem = path + ": " + std::strerror(errno);
    return bios_printer_absent_status;
}

// The tcp connection for the next job: the one kept from the status question
// while the printer still holds it, else a new one.
bool tcp_connection() {
    host_printer_state& h = host_printer;
    if (h.fd >= 0 && !printer_tcp_alive(h.fd)) {
        close(h.fd);
        h.fd = -1;
    }
    if (h.fd < 0) h.fd = printer_tcp_connect(h.target.host, h.target.port, h.connect_timeout_ms, h.problem);
    return h.fd >= 0;
}

unsigned status_now() {
    host_printer_state& h = host_printer;
    if (h.job_fault) return h.job_fault;
    switch (h.target.kind) {
    case printer_kind::parallel_device:
    case printer_kind::usb_device:
        return printer_device_status(h.in_job ? h.fd : -1, h.target.path,
                                     h.target.kind == printer_kind::usb_device, h.problem);
    case printer_kind::other_device:
        if (!h.in_job) {
            int fd = printer_device_open(h.target.path, h.problem);
            if (fd < 0) return bios_printer_absent_status;
            close(fd);
        }
        return bios_printer_ready_status;
    case printer_kind::file:
        return h.in_job ? bios_printer_ready_status : file_status();
    case printer_kind::tcp:
        if (h.in_job) return bios_printer_ready_status;
        return tcp_connection() ? bios_printer_ready_status : bios_printer_absent_status;
    case printer_kind::command:
        return bios_printer_ready_status;
    }
    return bios_printer_absent_status;
}

// What the status bits say, for a device that answers without an error of
// its own (paper out, switched off line).
std::string status_bits_text(unsigned status) {
    if (status & bios_printer_paper_out) return "out of paper";
    if (status & bios_printer_io_error) return "printer error (off line or switched off)";
    if (status & bios_printer_time_out) return "time-out";
    return "busy";
}

// The status, and why it is not ready as this question found it.
unsigned host_status() {
    host_printer_state& h = host_printer;
    std::string kept = std::move(h.problem);
    h.problem.clear();
    const unsigned status = status_now();
    // Not ready as the printer module reads it: a fault bit, or busy.
    const bool ready = !(status & (bios_printer_io_error | bios_printer_time_out | bios_printer_paper_out)) &&
                       (status & bios_printer_not_busy);
    h.not_ready_reason = ready ? "" : h.problem.empty() ? status_bits_text(status) : h.problem;
    if (h.problem.empty()) h.problem = std::move(kept);
    return status;
}

bool open_job() {
    host_printer_state& h = host_printer;
    switch (h.target.kind) {
    case printer_kind::parallel_device:
    case printer_kind::usb_device:
    case printer_kind::other_device:
        h.fd = printer_device_open(h.target.path, h.problem);
        return h.fd >= 0;
    case printer_kind::file:
        h.fd = open(h.target.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (h.fd < 0) h.problem = h.target.path + ": " + std::strerror(errno);
        return h.fd >= 0;
    case printer_kind::tcp:
        return tcp_connection();
    case printer_kind::command:
        if (!printer_command_start(h.target.path, h.command, h.problem)) return false;
        h.fd = h.command.fd;
        return true;
    }
    return false;
}

void flush_pending() {
    host_printer_state& h = host_printer;
    if (h.pending_count > 0 && !h.job_fault) {
        printer_write_result r =
            printer_write_all(h.fd, h.pending.data(), h.pending_count, h.write_timeout_ms, h.problem);
        if (r == printer_write_result::failed) h.job_fault = bios_printer_io_error;
        if (r == printer_write_result::timed_out) h.job_fault = bios_printer_time_out;
        if (r != printer_write_result::written) {
            if (!shutdown_pending()) report_failure(h.target, h.problem);
            h.problem = printer_target_name(h.target) + ": " + h.problem;
        }
    }
    h.pending_count = 0;
}

// The first byte of a job, a full block, or a job that failed.
unsigned put_slowly(std::uint8_t byte) {
    host_printer_state& h = host_printer;
    if (!h.in_job) {
        h.in_job = true;
        if (!open_job()) {
            h.job_fault = bios_printer_absent_status;
            report_failure(h.target, h.problem);
        }
    }
    if (h.pending_count == h.pending.size()) flush_pending();
    if (h.job_fault) return h.job_fault;
    h.pending[h.pending_count++] = byte;
    return bios_printer_ready_status;
}

// Called once a byte: the common case only stores it.
unsigned host_put(std::uint8_t byte) {
    host_printer_state& h = host_printer;
    if (h.in_job && !h.job_fault && h.pending_count < h.pending.size()) {
        h.pending[h.pending_count++] = byte;
        return bios_printer_ready_status;
    }
    return put_slowly(byte);
}

// On a shutdown request nothing more is written and nothing waited for.
void host_end_job() {
    host_printer_state& h = host_printer;
    const bool aborting = shutdown_pending();
    if (h.in_job && !aborting) flush_pending();
    switch (h.target.kind) {
    case printer_kind::tcp:
        // Also a connection that the status question opened for a printout
        // that never came.
        if (h.fd >= 0) {
            std::string why;
            bool clean = printer_tcp_finish(h.fd, h.job_fault || aborting ? 0 : h.finish_timeout_ms, why);
            if (!clean && h.in_job && !h.job_fault && !aborting) report_failure(h.target, why);
        }
        break;
    case printer_kind::command:
        if (h.command.pid > 0) {
            // A command that stopped reading is ended; one that broke the
            // pipe may still say why it failed.
            const bool stop = aborting || h.job_fault == bios_printer_time_out;
            std::function<void(const std::string&)> report;
            if (!stop) report = [target = h.target](const std::string& why) { report_failure(target, why); };
            printer_command_finish(h.command, stop ? 0 : h.command_end_timeout_ms, std::move(report));
        }
        break;
    default:
        if (h.fd >= 0) close(h.fd);
        break;
    }
    h.fd = -1;
    h.in_job = false;
    h.job_fault = 0;
    h.pending_count = 0;
}

// The reason kept by the last status question, without the destination's
// name in front where the host put it there: the report names it once.
std::string reason_only(const printer_target& target, const std::string& problem) {
    for (const std::string& name : {target.path, target.host + ":" + target.port, target.host, target.text}) {
        if (!name.empty() && problem.rfind(name + ": ", 0) == 0) return problem.substr(name.size() + 2);
    }
    return problem;
}

void host_not_ready_reason(char* text, std::size_t size) {
    const host_printer_state& h = host_printer;
    // A destination that could not be taken apart says so whenever asked.
    const std::string& reason = h.installed ? h.not_ready_reason : h.problem;
    if (reason.empty() || size == 0) return;
    std::snprintf(text, size, "%s", printer_failure_text(h.target, reason_only(h.target, reason)).c_str());
}

unsigned absent_status() { return bios_printer_absent_status; }

void end_job_at_exit() {
    if (host_printer.installed) host_end_job();
    printer_reaper_finish_all(shutdown_pending() ? 0 : host_printer.finish_timeout_ms);
}

}  // namespace

const char* host_printer_problem() { return host_printer.problem.c_str(); }

void host_printer_reset() {
    if (host_printer.installed) {
        host_end_job();
        bios_printer_set_destination(printer_destination{});
    }
    printer_reaper_finish_all(0);
    host_printer = host_printer_state{};
}

void host_printer_init() {
    host_printer_reset();
    const char* named = std::getenv("VELK_LPT1");
    if (!named || !*named) named = printer_default_device();
    if (!printer_parse_target(named, host_printer.target, host_printer.problem)) {
        // Nothing usable named: printer 0 reads as absent ("Printer not ready"),
        // and says why.
        host_printer.target.text = named;
        bios_printer_set_destination(printer_destination{absent_status, nullptr, nullptr, host_not_ready_reason});
        return;
    }
    host_printer.installed = true;
    bios_printer_set_destination(printer_destination{host_status, host_put, host_end_job, host_not_ready_reason});
    if (!exit_action_registered) {
        at_program_exit(end_job_at_exit);
        exit_action_registered = true;
    }
}
