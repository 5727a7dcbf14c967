#include "host/tty_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct speed_entry {
    unsigned long baud;
    speed_t code;
};
const speed_entry speeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// The standard speed nearest to `baud`.
const speed_entry& nearest_speed(unsigned long baud) {
    const speed_entry* best = &speeds[0];
    for (const auto& entry : speeds) {
        unsigned long distance = entry.baud > baud ? entry.baud - baud : baud - entry.baud;
        unsigned long best_distance = best->baud > baud ? best->baud - baud : baud - best->baud;
        if (distance < best_distance) best = &entry;
    }
    return *best;
}

unsigned long baud_of(speed_t code) {
    for (const auto& entry : speeds)
        if (entry.code == code) return entry.baud;
    return 0;
}

tcflag_t size_flag(int data_bits) {
    switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

int data_bits_of(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

char parity_of(tcflag_t cflag) {
    if (!(cflag & PARENB)) return 'N';
    if (cflag & CMSPAR) return (cflag & PARODD) ? 'M' : 'S';
    return (cflag & PARODD) ? 'O' : 'E';
}

void set_frame(termios& settings, const uart_line& line) {
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    settings.c_cflag |= size_flag(line.data_bits);
    switch (line.parity) {
    case 'E': settings.c_cflag |= PARENB; break;
    case 'O': settings.c_cflag |= PARENB | PARODD; break;
    case 'M': settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': settings.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (line.stop_bits == 2) settings.c_cflag |= CSTOPB;
}

// tcsetattr; the C library reads the settings back and calls it EINVAL when
// the frame did not take (a pseudo-terminal stays 8N1), although the rest
// did. Then the request is made again with the frame the device has, so that
// only a real refusal counts.
bool apply_settings(int fd, termios settings) {
    if (tcsetattr(fd, TCSANOW, &settings) == 0) return true;
    termios current{};
    if (errno != EINVAL || tcgetattr(fd, &current) != 0) return false;
    constexpr tcflag_t frame_bits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    settings.c_cflag = (settings.c_cflag & ~frame_bits) | (current.c_cflag & frame_bits);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// The first process found whose controlling terminal is `device`, or 0.
// Field 7 of /proc/PID/stat is the terminal's number: major in bits 8-15,
// minor in bits 0-7 and 20-31.
int terminal_owner(dev_t device) {
    DIR* processes = opendir("/proc");
    if (!processes) return 0;
    int owner = 0;
    while (dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char name[64];
        std::snprintf(name, sizeof name, "/proc/%.20s/stat", entry->d_name);
        std::FILE* file = std::fopen(name, "r");
        if (!file) continue;
        char text[512];
        std::size_t length = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        text[length] = '\0';
        const char* after_name = std::strrchr(text, ')');   // the command name may hold blanks
        char state;
        int parent, group, session, tty_number;
        if (!after_name || std::sscanf(after_name + 1, " %c %d %d %d %d", &state, &parent, &group, &session,
                                       &tty_number) != 5)
            continue;
        unsigned tty_major = (static_cast<unsigned>(tty_number) >> 8) & 0xFFF;
        unsigned tty_minor = (static_cast<unsigned>(tty_number) & 0xFF) | ((static_cast<unsigned>(tty_number) >> 12) & 0xFFF00);
        if (tty_number != 0 && tty_major == major(device) && tty_minor == minor(device)) {
            owner = std::atoi(entry->d_name);
            break;
        }
    }
    closedir(processes);
    return owner;
}

}  // namespace

int tty_open(const char* path, char* problem, std::size_t size) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(problem, size, "%s: %s", path, std::strerror(errno));
        return -1;
    }
    if (!isatty(fd)) {
        std::snprintf(problem, size, "%s: not a serial device", path);
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) std::snprintf(problem, size, "%s: locked by another program", path);
        else std::snprintf(problem, size, "%s: %s", path, std::strerror(errno));
        close(fd);
        return -1;
    }
    // A tty that is some process's controlling terminal is someone's
    // terminal (a login on a serial console, a terminal window that got the
    // number of a pseudo-terminal that went away): its keystrokes are not
    // the counter's, and its settings are not ours to change.
    struct stat info{};
    if (fstat(fd, &info) == 0) {
        int owner = terminal_owner(info.st_rdev);
        if (owner > 0) {
            std::snprintf(problem, size, "%s: in use as the terminal of process %d", path, owner);
            close(fd);
            return -1;
        }
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        std::snprintf(problem, size, "%s: %s", path, std::strerror(errno));
        close(fd);
        return -1;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~CRTSCTS;
    settings.c_cflag |= HUPCL;             // DTR drops when the device is closed
    settings.c_iflag |= INPCK | PARMRK;   // mark bytes with parity or framing errors
    settings.c_iflag &= ~(IGNPAR | ISTRIP | IGNBRK | BRKINT);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    uart_line line;
    line.baud = 2400;
    line.data_bits = 7;
    line.parity = 'E';
    set_frame(settings, line);
    cfsetispeed(&settings, B2400);
    cfsetospeed(&settings, B2400);
    if (!apply_settings(fd, settings)) {
        std::snprintf(problem, size, "%s: %s", path, std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void tty_close(int fd) {
    if (fd >= 0) close(fd);
}

bool tty_is_pty(int fd) {
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    unsigned int major_number = major(info.st_rdev);
    return major_number >= 136 && major_number <= 143;   // Unix98 pty slaves
}

bool tty_set_line(int fd, const char* path, const uart_line& line, char* problem, std::size_t size) {
    problem[0] = '\0';
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        std::snprintf(problem, size, "%s: %s", path, std::strerror(errno));
        return false;
    }
    set_frame(settings, line);
    unsigned long wanted_baud = 0;
    if (line.baud) {
        const speed_entry& speed = nearest_speed(line.baud);
        wanted_baud = speed.baud;
        cfsetispeed(&settings, speed.code);
        cfsetospeed(&settings, speed.code);
    }
    if (!apply_settings(fd, settings)) {
        std::snprintf(problem, size, "%s: %s", path, std::strerror(errno));
        return false;
    }
    termios actual{};
    if (tcgetattr(fd, &actual) != 0) return true;
    unsigned long actual_baud = baud_of(cfgetospeed(&actual));
    bool speed_taken = !wanted_baud || actual_baud == wanted_baud;
    bool frame_taken = data_bits_of(actual.c_cflag) == line.data_bits && parity_of(actual.c_cflag) == line.parity &&
                       ((actual.c_cflag & CSTOPB) ? 2 : 1) == line.stop_bits;
    // A pseudo-terminal keeps the speed but not the frame: normal there.
    if (!speed_taken || (!frame_taken && !tty_is_pty(fd))) {
        std::snprintf(problem, size, "%s: set to %lu %d%c%d, reads back %lu %d%c%d", path, wanted_baud,
                      line.data_bits, line.parity, line.stop_bits, actual_baud, data_bits_of(actual.c_cflag),
                      parity_of(actual.c_cflag), (actual.c_cflag & CSTOPB) ? 2 : 1);
    }
    return true;
}

void tty_set_modem(int fd, bool dtr, bool rts) {
    int dtr_bit = TIOCM_DTR;
    int rts_bit = TIOCM_RTS;
    // A pseudo-terminal answers ENOTTY: it has no modem lines.
    (void)ioctl(fd, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit);
    (void)ioctl(fd, rts ? TIOCMBIS : TIOCMBIC, &rts_bit);
}

void tty_set_break(int fd, bool on) { (void)ioctl(fd, on ? TIOCSBRK : TIOCCBRK); }

int tty_unmark(tty_mark_parser& parser, const unsigned char* input, int count, unsigned char* bytes,
               unsigned char* errors) {
    int out = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char c = input[i];
        switch (parser.state) {
        case 0:
            if (c == 0xFF) {
                parser.state = 1;
            } else {
                bytes[out] = c;
                errors[out++] = 0;
            }
            break;
        case 1:
            if (c == 0x00) {
                parser.state = 2;
            } else {   // 0xFF 0xFF: a real 0xFF
                bytes[out] = c;
                errors[out++] = 0;
                parser.state = 0;
            }
            break;
        default:
            // The tty layer does not tell parity from framing errors; a NUL
            // with a mark is a break (which the UART reports as a framing
            // error too).
            bytes[out] = c;
            errors[out++] = c == 0 ? static_cast<unsigned char>(lsr_break | lsr_framing_error) : lsr_parity_error;
            parser.state = 0;
            break;
        }
    }
    return out;
}
