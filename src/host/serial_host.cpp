#include "host/serial_host.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_init.h"
#include "host/tty_port.h"
#include "platform/program_exit.h"

namespace {

struct serial_host_state {
    tty_port ports[4];
    bool exit_registered = false;
};
serial_host_state serial_host;

}  // namespace

void host_serial_init() {
    serial_host_stop();
    for (int index = 0; index < 4; ++index) {
        char name[16];
        std::snprintf(name, sizeof name, "VELK_COM%d", index + 1);
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "/dev/ttyS%d", index);
        const char* path = std::getenv(name);
        tty_port_init(serial_host.ports[index], index, path && path[0] ? path : fallback);
    }
    if (!serial_host.exit_registered) {
        serial_host.exit_registered = true;
        // Registered before the link is opened, so it runs after aux_remove
        // has dropped DTR and RTS. atexit covers a return from main as well.
        at_program_exit(serial_host_stop);
        std::atexit(serial_host_stop);
    }
}

const char* serial_host_path(int port_index) {
    if (port_index < 0 || port_index > 3) return "";
    return serial_host.ports[port_index].path;
}

void serial_host_stop() {
    for (auto& port : serial_host.ports) tty_port_stop(port);
}
