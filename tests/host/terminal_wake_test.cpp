// The terminal host's wake-ups from other threads (a receiving thread's
// news of bytes) and the program's looks for keys.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/terminal.h"
#include "platform/console.h"
#include "platform/events.h"

namespace {

// Runs `body` in a child on a pseudo-terminal of its own, reading its screen
// output meanwhile; the child's exit status, or -signal.
int run_on_terminal(int (*body)()) {
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) return -1000;
    if (child == 0) {
        setenv("TERM", "xterm", 1);
        alarm(20);   // a wait that never returns ends the child instead of the suite
        _exit(body());
    }
    char buffer[4096];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

// The program found the ring empty, the bytes came with their wake-up, and
// the program looked for a key before it waited: the wait returns for them.
TEST(terminal_wake, a_look_for_keys_leaves_the_wake_up_for_the_next_wait) {
    int result = run_on_terminal([] {
        if (!terminal_start()) return 2;
        event_notify();
        int key = kbhit();
        event_wait(-1);
        terminal_stop();
        return key == 0 ? 0 : 3;
    });
    EXPECT_EQ(result, 0) << "-14 is the alarm: the wait slept on the wake-up";
}
