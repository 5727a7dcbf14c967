// Runs a program on a pseudo-terminal of 80x25 (or another size) and keeps
// the screen a user would see, through libvterm: the text of each cell and
// its PC attribute (foreground, background, intensity). For end-to-end tests
// of the built programs.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <vterm.h>

class pty_session {
public:
    static constexpr int default_wait_ms = 30000;

    // argv[0] is the program path; env entries "NAME=value" are added to the
    // environment of the child (VELK_* unset first unless given).
    pty_session(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                const std::string& dir = "", int rows = 25, int columns = 80)
        : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
            for (const char* name : {"VELK_COM1", "VELK_COM2", "VELK_COM3", "VELK_COM4", "VELK_LPT1", "VELK_VIDEO",
                                     "VELK_DISPLAY", "VELK_SNAPSHOT_DIR", "VELK_FPU", "DISPLAY", "WAYLAND_DISPLAY"})
                unsetenv(name);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            for (const auto& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }

    ~pty_session() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        vterm_free(vt_);
    }
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Reads what the program wrote for up to `ms` milliseconds.
    void pump(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now()).count();
            if (left_us <= 0) break;
            long left = (left_us + 999) / 1000;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) continue;
                break;
            }
            vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
        }
    }

    // Waits until the condition holds on the screen, up to `ms`: a bound
    // that a loaded machine (sanitizers, other test runs) stays far within.
    bool wait_for(const std::function<bool()>& condition, int ms = default_wait_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pump(20);
            if (condition()) return true;
        }
        return condition();
    }
    bool wait_for_text(const std::string& text, int ms = default_wait_ms) {
        return wait_for([&] { return screen_text().find(text) != std::string::npos; }, ms);
    }

    // The text of a row (1-based), trailing blanks removed.
    std::string row(int r) {
        std::string text;
        for (int c = 0; c < columns_; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{r - 1, c}, &cell);
            uint32_t ch = cell.chars[0];
            if (ch == 0) ch = ' ';
            if (ch < 128) {
                text += static_cast<char>(ch);
            } else {
                text += '?';
            }
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // Where the terminal's cursor is (row, column 1-based).
    std::pair<int, int> cursor() {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.row + 1, pos.col + 1};
    }
    std::string screen_text() {
        std::string text;
        for (int r = 1; r <= rows_; ++r) text += row(r) + "\n";
        return text;
    }

    // The PC attribute byte of a cell (row, column 1-based): colours mapped
    // back from the terminal's palette.
    int attribute(int r, int c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
        int fg = colour_index(cell.fg, 7);
        int bg = colour_index(cell.bg, 0);
        if (cell.attrs.bold && fg < 8) fg += 8;
        return (bg & 7) << 4 | fg;
    }

    // Waits for the program to end; returns its exit code, or -1.
    int wait_exit(int ms = default_wait_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pump(10);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                pump(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

private:
    static int colour_index(const VTermColor& colour, int fallback) {
        if (!VTERM_COLOR_IS_INDEXED(&colour)) return fallback;
        // Terminal palette order (black, red, green, yellow, blue, magenta,
        // cyan, white) back to the PC's (black, blue, green, cyan, red, ...).
        static const int to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        int index = colour.indexed.idx;
        if (index >= 16) return fallback;
        return to_pc[index & 7] + (index & 8);
    }

    int rows_, columns_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The path of snapshot number n (0001.png ...) in a snapshot folder.
inline std::string snapshot(const std::string& dir, int n) {
    char name[16];
    std::snprintf(name, sizeof name, "/%04d.png", n);
    return dir + name;
}

// Waits, reading the program's screen meanwhile, until `path` exists and is not empty.
inline bool wait_for_file(pty_session& s, const std::string& path) {
    return s.wait_for([&] {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
    });
}
