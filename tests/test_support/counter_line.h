// The counter's end of a serial line for end-to-end tests: a pseudo-terminal
// whose slave path is given to velk as its COMn.
#pragma once

#include <cstddef>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <unistd.h>

struct counter_line {
    int master = -1, slave = -1;
    char name[128] = "";
    counter_line() {
        openpty(&master, &slave, name, nullptr, nullptr);
        fcntl(master, F_SETFL, O_NONBLOCK);
        // A program the test starts must not hold the line open: pulling
        // it (closing both ends here) has to reach the program as a hangup.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~counter_line() {
        close(master);
        close(slave);
    }
    counter_line(const counter_line&) = delete;
    counter_line& operator=(const counter_line&) = delete;
    void send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(master, text.data() + done, text.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }
};
