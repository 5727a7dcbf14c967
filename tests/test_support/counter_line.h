// The counter's end of a serial line for end-to-end tests: a pseudo-terminal
// whose slave path is given to velk as its COMn.
#pragma once

#include <cstddef>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <unistd.h>

#include "test_support/pty_session.h"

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
    // The same while velk's screen is read: a velk that waits for its
    // terminal to take output does not read the line either.
    void send(const std::string& text, pty_session& velk) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(master, text.data() + done, text.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else velk.pump(1);
        }
    }
};

// Waits until velk shows the screen of a recording (or display) run and
// waits for the counter's first line. The run writes its screen, sends the
// cursor home and empties the receive ring; the cursor shows at the top left
// only once velk waits after that, so a line sent from then on is taken
// (one sent before may be thrown away with the ring).
inline bool wait_for_line_wanted(pty_session& velk, int ms = pty_session::default_wait_ms) {
    return velk.wait_for(
        [&] {
            return velk.screen_text().find("Press ESC to stop") != std::string::npos &&
                   velk.cursor() == std::make_pair(1, 1);
        },
        ms);
}
