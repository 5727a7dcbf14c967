/*
 * Asks a printer for its status by ioctl and translates the answer into the BIOS byte, on a
 * descriptor the caller holds or one opened just for the question.
 */
#include "host/printer_device.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bios_printer.h"

unsigned lp_status_to_bios(int port_status) {
    // The mask drops the low three bits, of which 0x01 would read as time-out; a port value of
    // 0xD8 becomes 0x90, not busy and selected.
    return (static_cast<unsigned>(port_status) & 0xF8) ^ (bios_printer_acknowledge | bios_printer_io_error);
}

unsigned usblp_status_to_bios(int port_status) {
    unsigned s = bios_printer_not_busy;
    if (port_status & LP_POUTPA) s |= bios_printer_paper_out;
    if (port_status & LP_PSELECD) s |= bios_printer_selected;
    // Active low: 0x18 gives 0x90, while 0x00 reads as an I/O error.
    if (!(port_status & LP_PERRORP)) s |= bios_printer_io_error;
    return s;
}

int printer_device_open(const std::string& path, std::string& problem) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) problem = path + ": " + std::strerror(errno);
    return fd;
}

unsigned printer_device_status(int fd, const std::string& path, bool usb, std::string& problem) {
    bool own = fd < 0;
    if (own) {
        fd = printer_device_open(path, problem);
        if (fd < 0) return bios_printer_absent_status;
    }
    int port_status = 0;
    unsigned status;
    if (ioctl(fd, LPGETSTATUS, &port_status) != 0) {
        problem = path + ": cannot read the printer status: " + std::strerror(errno);
        status = bios_printer_absent_status;
    } else {
        status = usb ? usblp_status_to_bios(port_status) : lp_status_to_bios(port_status);
    }
    // A descriptor passed in stays open for the caller's further writes.
    if (own) close(fd);
    return status;
}
