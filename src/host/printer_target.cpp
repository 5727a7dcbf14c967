/*
 * Turns the text of a printer destination into a printer_target, and words the names and failure
 * messages built from one. The form of the text is tried first: tcp: goes to parse_tcp, a leading
 * | makes a command, and the rest is a path, whose kind comes from stat or, where stat fails, from
 * its spelling. Nothing is opened or connected here, so the kind reflects the moment of parsing.
 */
#include "host/printer_target.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Character device majors of Linux: the parallel lp driver and usblp.
constexpr unsigned lp_major = 6;
constexpr unsigned usb_printer_major = 180;

// rfind from position 0 can match at the very start only, so a long string is not searched
// through.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool parse_tcp(const std::string& rest, printer_target& target, std::string& problem) {
    std::string host, port;
    if (starts_with(rest, "[")) {
        // For "[::1]:9100" close is 4, the colon must stand at 5, the host is the three characters
        // from 1, and the port starts at 6. The size test comes before rest[close + 1] is read and
        // refuses "[::1]" alone.
        std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            problem = "tcp: destination needs the form tcp:[ADDRESS]:PORT";
            return false;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        // The last colon separates the port, so a host that has colons of its own stays whole.
        std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            problem = "tcp: destination needs the form tcp:HOST:PORT";
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || port.empty()) {
        problem = "tcp: destination needs both a host and a port";
        return false;
    }
    char* end = nullptr;
    long number = std::strtol(port.c_str(), &end, 10);
    // Trailing characters, as in "9100x", leave end short of the terminator. A number too large
    // for long comes back as LONG_MAX and fails the range test.
    if (*end != '\0' || number < 1 || number > 65535) {
        problem = "tcp: port must be a number from 1 to 65535";
        return false;
    }
    target.kind = printer_kind::tcp;
    target.host = host;
    target.port = port;
    return true;
}

printer_kind device_kind_by_name(const std::string& path) {
    if (starts_with(path, "/dev/usb/lp")) return printer_kind::usb_device;
    if (starts_with(path, "/dev/lp")) return printer_kind::parallel_device;
    return printer_kind::other_device;
}

bool parse_target(const std::string& s, printer_target& target, std::string& problem) {
    if (s.empty()) {
        problem = "no printer destination named";
        return false;
    }
    if (starts_with(s, "tcp:")) return parse_tcp(s.substr(4), target, problem);
    if (s[0] == '|') {
        // For "|  lp" start is 3 and the path becomes "lp".
        std::size_t start = s.find_first_not_of(" \t", 1);
        if (start == std::string::npos) {
            problem = "| destination names no command";
            return false;
        }
        target.kind = printer_kind::command;
        target.path = s.substr(start);
        return true;
    }
    target.path = s;
    struct stat st {};
    // Any failure of stat lands here, not just a missing path. Since stat follows symbolic links,
    // a link to a printer device gets that device's kind.
    if (stat(s.c_str(), &st) != 0) {
        target.kind = starts_with(s, "/dev/") ? device_kind_by_name(s) : printer_kind::file;
        return true;
    }
    if (S_ISCHR(st.st_mode)) {
        unsigned m = major(st.st_rdev);
        target.kind = m == lp_major            ? printer_kind::parallel_device
                      : m == usb_printer_major ? printer_kind::usb_device
                                               : printer_kind::other_device;
    } else if (S_ISFIFO(st.st_mode)) {
        target.kind = printer_kind::other_device;
    } else if (S_ISREG(st.st_mode)) {
        target.kind = printer_kind::file;
    } else {
        // Directories, sockets and block devices end here. The path is already set by now, but
        // target.text stays empty.
        problem = s + " is neither a device nor a regular file";
        return false;
    }
    return true;
}

}  // namespace

bool printer_parse_target(const char* text, printer_target& target, std::string& problem) {
    target = printer_target{};
    // A null text counts as empty and is refused with the same reason.
    std::string s = text ? text : "";
    if (!parse_target(s, target, problem)) return false;
    target.text = s;
    return true;
}

const char* printer_default_device() {
    return access("/dev/usb/lp0", F_OK) == 0 ? "/dev/usb/lp0" : "/dev/lp0";
}

std::string printer_target_name(const printer_target& target) {
    switch (target.kind) {
    case printer_kind::parallel_device: return "parallel printer " + target.path;
    case printer_kind::usb_device: return "USB printer " + target.path;
    case printer_kind::other_device: return "device " + target.path;
    case printer_kind::file: return "file " + target.path;
    case printer_kind::tcp: return "network printer " + target.host + ":" + target.port;
    case printer_kind::command: return "command " + target.path;
    }
    return "printer";
}

std::string printer_failure_text(const printer_target& target, const std::string& reason) {
    return "LPT1 " + target.text + ": " + reason;
}
