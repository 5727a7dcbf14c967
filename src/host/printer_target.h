// The printer destination named by VELK_LPT1, taken apart.
//
//   /dev/lp0 (the lp driver, major 6)          a parallel printer
//   /dev/usb/lp0 (usblp, major 180)            a USB printer
//   another character device or a FIFO        a device written as it is
//   any other path                             a regular file, appended to
//   tcp:HOST:PORT  (tcp:[::1]:9100 for IPv6)   a network printer's raw port
//   |command                                   a command that reads the bytes
//
// A path that does not exist yet is a file, unless it lies under /dev/,
// where it names a device that is not plugged in (yet).
//
// Thread: any.
#pragma once

#include <string>

enum class printer_kind { parallel_device, usb_device, other_device, file, tcp, command };

struct printer_target {
    printer_kind kind = printer_kind::parallel_device;
    std::string path;      // device or file; for a command, the command text
    std::string host;      // tcp: the host name or address, without brackets
    std::string port;      // tcp: the port
    std::string text;      // the destination as it was named
};

// False, with the reason in `problem`, when `text` names no usable
// destination (empty, a directory, a tcp: form without host or port).
bool printer_parse_target(const char* text, printer_target& target, std::string& problem);

// The destination when VELK_LPT1 is unset: /dev/usb/lp0 when it exists,
// else /dev/lp0.
const char* printer_default_device();

// "parallel printer /dev/lp0", "network printer 10.0.0.5:9100", ...
std::string printer_target_name(const printer_target& target);

// How a failed printout is shown to the user: "LPT1 tcp:10.0.0.5:9100:
// Connection reset by peer", "LPT1 |lp -o raw: lp: not found".
std::string printer_failure_text(const printer_target& target, const std::string& reason);
