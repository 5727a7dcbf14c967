#include "sim_sink.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <chrono>
#include <unistd.h>

namespace {

// The stop signals (SIGINT, SIGTERM, SIGHUP) are blocked and read from a
// signalfd, which every wait polls beside the line: a stop ends any wait at
// once, with no handler that could run late (as a sanitizer's deferred
// delivery would) or between a check and a wait.
int stop_fd = -1;
bool stopped = false;

bool stop_now() {
    if (stopped || stop_fd < 0) return stopped;
    signalfd_siginfo info;
    if (read(stop_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) stopped = true;
    return stopped;
}

speed_t speed_code(unsigned long baud) {
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B2400;
    }
}

// Raw, the counter's frame (7E1), no flow control.
bool make_raw(int fd, unsigned long baud) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | CSTOPB | PARODD | CRTSCTS);
    settings.c_cflag |= CS7 | PARENB | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed_code(baud));
    cfsetospeed(&settings, speed_code(baud));
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

void report_byte(unsigned char byte) {
    if (byte >= 0x20 && byte < 0x7F) std::fprintf(stderr, "velk-sim: received %02X '%c'\n", byte, byte);
    else std::fprintf(stderr, "velk-sim: received %02X\n", byte);
}

// Takes what came back from the line.
void take_input(sim_sink& sink) {
    if (sink.kind != sim_sink::pty && sink.kind != sim_sink::device) return;
    unsigned char buffer[256];
    for (;;) {
        ssize_t count = read(sink.fd, buffer, sizeof buffer);
        if (count <= 0) return;
        sink.bytes_received += static_cast<unsigned long long>(count);
        if (sink.report_input)
            for (ssize_t i = 0; i < count; ++i) report_byte(buffer[i]);
    }
}

// Waits up to `ms` (-1: no limit) for the line to take output (when
// `want_write`) or a stop; takes input meanwhile. True when writable.
bool wait_line(sim_sink& sink, int ms, bool want_write) {
    bool has_input = sink.kind == sim_sink::pty || sink.kind == sim_sink::device;
    const short events = static_cast<short>((has_input ? POLLIN : 0) | (want_write ? POLLOUT : 0));
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {events ? sink.fd : -1, events, 0}};
    int ready = poll(fds, 2, ms);
    if (ready <= 0) return false;
    if (fds[0].revents & POLLIN) stop_now();
    if (fds[1].revents & POLLIN) take_input(sink);
    return (fds[1].revents & POLLOUT) != 0;
}

// Sleeps until `due`, taking input meanwhile. Up to a millisecond early
// counts as on time, so that short pieces at high rates do not each wait
// for the poll's millisecond.
void wait_until(sim_sink& sink, std::chrono::steady_clock::time_point due) {
    for (;;) {
        if (stop_now()) return;
        auto now = std::chrono::steady_clock::now();
        if (now + std::chrono::milliseconds(1) >= due) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        wait_line(sink, static_cast<int>(std::min<long long>(left, 1000)), false);
    }
}

bool write_all(sim_sink& sink, const char* data, std::size_t length) {
    while (length > 0) {
        if (stop_now()) return false;
        std::size_t piece = length;
        if (sink.may_wait) {
            // Only what the pipe takes now, so that a stop is never held
            // up by a write that waits for a reader that has gone quiet.
            if (!wait_line(sink, 1000, true)) continue;
            piece = std::min<std::size_t>(length, PIPE_BUF);
        }
        ssize_t written = write(sink.fd, data, piece);
        if (written > 0) {
            data += written;
            length -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            wait_line(sink, 1000, true);
            continue;
        }
        std::fprintf(stderr, "velk-sim: write: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool sink_stop_requested() { return stop_now(); }

void sink_install_signals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    stop_fd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
}

bool sink_open_pty(sim_sink& sink, unsigned long baud, const char* link, char* error, std::size_t size) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, sink.pty_path, sizeof sink.pty_path) != 0) {
        std::snprintf(error, size, "cannot make a pseudo-terminal: %s", std::strerror(errno));
        if (master >= 0) close(master);
        return false;
    }
    int slave = open(sink.pty_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !make_raw(slave, baud)) {
        std::snprintf(error, size, "%s: %s", sink.pty_path, std::strerror(errno));
        close(master);
        if (slave >= 0) close(slave);
        return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    sink.kind = sim_sink::pty;
    sink.fd = master;
    sink.slave_fd = slave;
    if (link && link[0]) {
        unlink(link);
        if (symlink(sink.pty_path, link) != 0) {
            std::snprintf(error, size, "%s: %s", link, std::strerror(errno));
            sink_close(sink);
            return false;
        }
        std::snprintf(sink.link_path, sizeof sink.link_path, "%s", link);
    }
    return true;
}

bool sink_open_device(sim_sink& sink, const char* path, unsigned long baud, char* error, std::size_t size) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(error, size, "%s: %s", path, std::strerror(errno));
        return false;
    }
    if (!isatty(fd) || !make_raw(fd, baud)) {
        std::snprintf(error, size, "%s: not a serial device", path);
        close(fd);
        return false;
    }
    sink.kind = sim_sink::device;
    sink.fd = fd;
    return true;
}

bool sink_open_file(sim_sink& sink, const char* path, char* error, std::size_t size) {
    int fd = std::strcmp(path, "-") == 0 ? dup(STDOUT_FILENO) : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::snprintf(error, size, "%s: %s", path, std::strerror(errno));
        return false;
    }
    sink.kind = sim_sink::file;
    sink.fd = fd;
    struct stat info{};
    sink.may_wait = fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
    return true;
}

void sink_set_pacing(sim_sink& sink, unsigned long baud) {
    sink.paced = baud > 0;
    sink.bytes_per_second = baud / 10.0;
    sink.next_due = std::chrono::steady_clock::now();
}

bool sink_flush(sim_sink& sink) {
    bool ok = write_all(sink, sink.out_buffer, sink.out_length);
    sink.out_length = 0;
    return ok;
}

bool sink_write(sim_sink& sink, const char* data, std::size_t length) {
    if (!sink.paced) {
        if (sink.out_length + length > sizeof sink.out_buffer && !sink_flush(sink)) return false;
        if (length > sizeof sink.out_buffer) return write_all(sink, data, length);
        std::memcpy(sink.out_buffer + sink.out_length, data, length);
        sink.out_length += length;
        return true;
    }
    // Pieces of about 10 ms of line time, each sent when its time comes. A
    // writer held up for long (a reader that stopped taking bytes) does not
    // catch up faster than the line's rate; a short lag (a sleep that
    // overslept) is made up.
    std::size_t piece_bytes = std::max<std::size_t>(1, static_cast<std::size_t>(sink.bytes_per_second / 100));
    while (length > 0) {
        std::size_t piece = std::min(length, piece_bytes);
        auto now = std::chrono::steady_clock::now();
        if (sink.next_due + std::chrono::milliseconds(20) < now) sink.next_due = now;
        wait_until(sink, sink.next_due);
        if (!write_all(sink, data, piece)) return false;
        sink.next_due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(piece) / sink.bytes_per_second));
        data += piece;
        length -= piece;
    }
    return true;
}

void sink_pause(sim_sink& sink, double seconds) {
    if (!sink.paced) return;
    auto now = std::chrono::steady_clock::now();
    if (sink.next_due < now) sink.next_due = now;
    sink.next_due +=
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void sink_drain(sim_sink& sink) {
    if (!sink_flush(sink)) return;
    if (sink.kind == sim_sink::device) {
        tcdrain(sink.fd);
        return;
    }
    if (sink.kind != sim_sink::pty) return;
    // The pty's input queue, seen from the far side, must stay empty for a
    // few checks: bytes in flight between the two sides are not counted yet.
    int empty_checks = 0;
    while (empty_checks < 3 && !stop_now()) {
        int waiting = 0;
        if (ioctl(sink.slave_fd, FIONREAD, &waiting) != 0) return;
        empty_checks = waiting == 0 ? empty_checks + 1 : 0;
        wait_line(sink, 20, false);
    }
}

void sink_hold(sim_sink& sink) {
    while (!stop_now()) wait_line(sink, 1000, false);
}

void sink_close(sim_sink& sink) {
    if (sink.fd >= 0) sink_flush(sink);
    if (sink.link_path[0]) unlink(sink.link_path);
    sink.link_path[0] = '\0';
    if (sink.fd >= 0) close(sink.fd);
    if (sink.slave_fd >= 0) close(sink.slave_fd);
    sink.fd = -1;
    sink.slave_fd = -1;
    sink.kind = sim_sink::none;
}
