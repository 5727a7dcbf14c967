#include "host/terminal.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <initializer_list>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ncurses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "host/key_decoder.h"
#include "host/paint_pacer.h"
#include "platform/console_state.h"
#include "platform/events.h"
#include "platform/keyboard_break.h"
#include "platform/program_exit.h"

namespace {

// How long a lone Escape waits for the rest of a key sequence: short, so
// that Escape acts at once for a person.
constexpr int escape_wait_ms = 25;

struct terminal_adapter {
    bool active = false;
    int wake_fd = -1;
    key_decoder decoder;
    long escape_started_ms = 0;
    unsigned long painted_generation = ~0ul;
    bool force_repaint = true;
    bool graphics_were_showing = false;
    bool too_small_shown = false;
    int painted_top = 0;   // the console row shown on the terminal's first
    paint_pacer pacer;
    bool many_colours = false;
    display_hooks display;
    // A duplicate of the real stderr while that points to /dev/null; -1 when there is nothing to
    // put back.
    int saved_stderr = -1;
    termios saved_termios{};
    bool have_saved_termios = false;
};

terminal_adapter term;
volatile std::sig_atomic_t resize_requested = 0;
// terminal_wake has written the eventfd and the program thread has not yet
// drained it (lock-free: signal handlers wake too).
std::atomic<bool> wake_written{false};
static_assert(std::atomic<bool>::is_always_lock_free);

long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The paint pacer's clock, read after every output: the coarse clock (a
// few milliseconds' steps) is enough for frames and costs far less.
long now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec * 1000000L + ts.tv_nsec / 1000L;
}

// PC colour numbers (blue 1, green 2, cyan 3, red 4 ...) to curses colours.
const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                               COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void setup_colours() {
    start_color();
    // Pair 0 belongs to curses, so pairs count from 1. Sixteen foregrounds on eight backgrounds
    // use 1 to 128, which takes 129 pairs.
    term.many_colours = COLORS >= 16 && COLOR_PAIRS >= 129;
    int foregrounds = term.many_colours ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < foregrounds; ++fg) {
            // PC and curses number the colours differently: PC light blue, 9, becomes COLOR_BLUE +
            // 8 = 12.
            short curses_fg = static_cast<short>(pc_to_curses[fg & 7] + (fg & 8));
            init_pair(static_cast<short>(1 + fg + bg * foregrounds), curses_fg, pc_to_curses[bg]);
        }
}

// The pair formula must match the one in setup_colours. Attribute 0x1F, bright white on blue,
// gives pair 1 + 15 + 16 = 32 with many colours, else pair 1 + 7 + 8 = 16 with A_BOLD standing in
// for the brightness.
void cell_style(unsigned char attribute, attr_t* attrs, short* pair) {
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 0x07;   // the blink bit is not shown
    *attrs = A_NORMAL;
    if (term.many_colours) {
        *pair = static_cast<short>(1 + fg + bg * 16);
    } else {
        *pair = static_cast<short>(1 + (fg & 7) + bg * 8);
        if (fg & 8) *attrs |= A_BOLD;
    }
}

// The smallest terminal that works: 80 x 24, the default of xterm and most
// SSH clients, shows 24 of the 25 rows (terminal_view_top).
constexpr int least_rows = screen_rows - 1;

void paint_too_small() {
    erase();
    char text[160];
    std::snprintf(text, sizeof text, "velk needs a terminal of at least %d x %d; this one is %d x %d.", screen_columns,
                  least_rows, COLS, LINES);
    mvaddnstr(0, 0, text, COLS);
    mvaddnstr(1, 0, "Please make the window larger.", COLS);
    refresh();
}

void paint_text_screen() {
    if (COLS < screen_columns || LINES < least_rows) {
        if (!term.too_small_shown || term.force_repaint) paint_too_small();
        term.too_small_shown = true;
        term.force_repaint = false;
        term.painted_generation = console.generation;   // nothing of it shows
        paint_done(term.pacer, now_us());
        return;
    }
    if (term.too_small_shown) {
        term.too_small_shown = false;
        term.force_repaint = true;
    }
    if (!term.force_repaint && term.painted_generation == console.generation) return;
    const int top = terminal_view_top(console, LINES);
    if (top != term.painted_top) term.force_repaint = true;
    if (term.force_repaint) clearok(curscr, TRUE);
    for (int row = 0; row < screen_rows - top && row < LINES; ++row)
        for (int column = 0; column < screen_columns; ++column) {
            const text_cell& cell = console.cells[row + top][column];
            wchar_t text[2] = {cp437_to_unicode[cell.ch], L'\0'};
            attr_t attrs;
            short pair;
            cell_style(cell.attr, &attrs, &pair);
            cchar_t character;
            setcchar(&character, text, attrs, pair, nullptr);
            mvadd_wch(row, column, &character);
        }
    move(console.cursor_y - 1 - top, console.cursor_x - 1);
    refresh();
    term.painted_top = top;
    term.painted_generation = console.generation;
    term.force_repaint = false;
    paint_done(term.pacer, now_us());
}

bool graphics_showing() { return term.display.showing && term.display.showing(); }

void paint() {
    if (!term.active) return;
    bool showing = graphics_showing();
    // Text painting rests while graphics show, so on the way back the old text cannot be assumed
    // to be still on the terminal.
    if (term.graphics_were_showing && !showing) term.force_repaint = true;
    term.graphics_were_showing = showing;
    if (!showing) paint_text_screen();
}

// The text screen has changed since it was last painted.
bool paint_pending() {
    return term.active && !graphics_showing() &&
           (term.force_repaint || term.painted_generation != console.generation);
}

// The program is about to wait: paint, unless a paint ran within the last
// frame; the wait loop then wakes when the frame has passed. A poll (a
// program that goes on with its work, as the dumb terminal between two
// bytes) paints only when the screen has been behind for a frame, as
// streaming output does.
void paint_paced(bool polling) {
    long now = now_us();
    if (polling ? paint_behind(term.pacer, now) : paint_due(term.pacer, now)) paint();
}

void handle_resize() {
    // Cleared before the size is read: a further resize signal during the work sets it again and
    // is not lost.
    resize_requested = 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
        resizeterm(size.ws_row, size.ws_col);
    term.force_repaint = true;
    if (graphics_showing() && term.display.present) term.display.present();
}

void push_key(int code, void*) { console_push_key(code); }

void read_input() {
    unsigned char bytes[256];
    ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        shutdown_raise();   // the terminal went away: end as on a hang-up
        return;
    }
    // After an interrupted read n is -1 and the loop does nothing.
    for (ssize_t i = 0; i < n; ++i) {
        bool was_pending = key_decoder_pending(term.decoder);
        key_decoder_feed(term.decoder, bytes[i], push_key, nullptr);
        // The timer starts at the byte that begins a sequence; later bytes of the same sequence do
        // not extend it.
        if (!was_pending && key_decoder_pending(term.decoder)) term.escape_started_ms = now_ms();
    }
}

void drain_wake() {
    std::uint64_t count;
    while (read(term.wake_fd, &count, sizeof count) > 0) {
    }
    // Cleared after the read, so that a wake-up skipped meanwhile is one
    // the caller sees when it looks again after the pump.
    wake_written.exchange(false, std::memory_order_acq_rel);
}

// The program thread's wait: stdin, the wake-up eventfd, the graphics
// window's events and the lone-Escape timer, without busy-waiting.
void pump(int timeout_ms) {
    long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        paint_paced(timeout_ms == 0);
        if (shutdown_pending()) program_exit(0);
        if (resize_requested) handle_resize();
        if (term.display.poll_events) term.display.poll_events();
        if (console_key_waiting()) return;

        long now = now_ms();
        int wait = deadline < 0 ? -1 : static_cast<int>(deadline > now ? deadline - now : 0);
        if (key_decoder_pending(term.decoder)) {
            long left = term.escape_started_ms + escape_wait_ms - now;
            if (left <= 0) {
                key_decoder_flush(term.decoder, push_key, nullptr);
                continue;
            }
            if (wait < 0 || wait > left) wait = static_cast<int>(left);
        }
        if (term.display.poll_events && term.display.max_wait_ms >= 0 && (wait < 0 || wait > term.display.max_wait_ms))
            wait = term.display.max_wait_ms;
        if (timeout_ms != 0 && paint_pending()) {
            int paint_wait = paint_wait_ms(term.pacer, now_us());
            if (wait < 0 || wait > paint_wait) wait = paint_wait;
        }

        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {term.wake_fd, POLLIN, 0}};
        int ready = poll(fds, 2, wait);
        if (ready > 0) {
            // A look without a wait (kbhit) leaves a wake-up for the next
            // wait: the caller may have found the ring empty just before
            // the bytes came, and would otherwise sleep on them.
            if ((fds[1].revents & POLLIN) && timeout_ms != 0) drain_wake();
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_input();
            if (fds[1].revents & POLLIN) {
                if (shutdown_pending()) program_exit(0);
                return;   // a byte was delivered or a break raised
            }
            if (console_key_waiting()) return;
        }
        if (deadline >= 0 && now_ms() >= deadline && !key_decoder_pending(term.decoder)) {
            if (term.display.poll_events) term.display.poll_events();
            return;
        }
    }
}

void before_key_wait() { paint(); }

// Output streaming without a wait: painted once the screen has been behind
// for a frame (a short burst shows when the program next waits).
void output_progress() {
    if (!term.active || graphics_showing()) return;
    long now = now_us();
    paint_changed(term.pacer, now);
    if (paint_behind(term.pacer, now)) paint();
}

void on_interrupt(int) { break_raise(); }
void on_terminate(int) { shutdown_raise(); }
void on_resize(int) {
    resize_requested = 1;
    terminal_wake();
}

// A crash must not leave the terminal unusable: put the saved mode back and
// leave the alternate screen before the default action runs.
void on_fatal_signal(int signal_number) {
    if (term.have_saved_termios) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved_termios);
    const char reset[] = "\033[0m\033[?25h\033[?1049l\r\n";
    ssize_t ignored = write(STDOUT_FILENO, reset, sizeof reset - 1);
    (void)ignored;
    // The signal is blocked while its handler runs, so the raised one is delivered on return and
    // then meets the default action.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_signals() {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_interrupt;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = on_terminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = on_resize;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_fatal_signal;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
}

}  // namespace

bool terminal_start() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    // Taken before newterm changes the mode, since on_fatal_signal puts back exactly these
    // settings.
    if (tcgetattr(STDIN_FILENO, &term.saved_termios) == 0) term.have_saved_termios = true;
    std::setlocale(LC_ALL, "");
    if (!newterm(nullptr, stdout, stdin)) return false;
    set_escdelay(escape_wait_ms);
    // Unlike raw mode, cbreak keeps the interrupt key working as a signal, which on_interrupt
    // needs.
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);   // key sequences are decoded by key_decoder
    setup_colours();
    // While the screen is up, nothing but the painter may write to the
    // terminal: libraries' complaints on stderr would garble it. Fatal
    // messages are written after terminal_stop has put stderr back.
    term.saved_stderr = dup(STDERR_FILENO);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The copy made by dup2 does not inherit close-on-exec, so programs started from here have a
    // silent stderr too.
    if (term.saved_stderr >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    if (null_fd >= 0) close(null_fd);
    term.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    term.active = true;
    term.force_repaint = true;
    events_set_notifier(terminal_wake);
    // Comes after newterm, so that these handlers replace the ones curses installs, and after
    // wake_fd exists, so that a resize can wake pump.
    install_signals();
    console_host host;
    host.pump = pump;
    host.before_key_wait = before_key_wait;
    host.output_progress = output_progress;
    host.flush_output = paint;
    console_set_host(host);
    at_program_exit(terminal_stop);
    paint();
    return true;
}

void terminal_stop() {
    if (!term.active) return;
    // Cleared first: a second call does nothing, and paint can no longer draw on the screen being
    // given up.
    term.active = false;
    endwin();
    std::fputs("\033[0m", stdout);
    std::fflush(stdout);
    if (term.saved_stderr >= 0) {
        // Done after endwin, so that later messages land on the normal screen.
        dup2(term.saved_stderr, STDERR_FILENO);
        close(term.saved_stderr);
        term.saved_stderr = -1;
    }
}

bool terminal_active() { return term.active; }

// On 24 rows with the cursor on row 12, the result is 1 when the last row holds text and 0 when it
// is blank. Cells of value 0 count as blank.
int terminal_view_top(const console_state& screen, int terminal_rows) {
    if (terminal_rows >= screen_rows) return 0;
    // One row is out of view. The cursor's row (the question being asked)
    // always shows; else the last row shows when it holds text (output
    // scrolling up, a notice below the menu) and the first row goes.
    if (screen.cursor_y <= 1) return 0;
    if (screen.cursor_y >= screen_rows) return 1;
    for (const text_cell& cell : screen.cells[screen_rows - 1])
        if (cell.ch != ' ' && cell.ch != 0) return 1;
    return 0;
}

void terminal_set_display_hooks(const display_hooks& hooks) { term.display = hooks; }

// Brings the terminal up to date and saves the curses modes before others write to it. The flush
// matters because terminal_write_raw goes past stdio, and buffered text would otherwise come out
// after the picture.
void terminal_suspend() {
    if (!term.active) return;
    refresh();
    def_prog_mode();
    std::fflush(stdout);
}

void terminal_resume() {
    if (!term.active) return;
    reset_prog_mode();
    // Curses does not know what was written meanwhile, so its idea of the screen no longer holds.
    term.force_repaint = true;
}

void terminal_write_raw(const char* data, std::size_t length) {
    while (length > 0) {
        // A write may take only part of the data, so the loop goes on from there; on a lasting
        // error the rest is dropped.
        ssize_t n = write(STDOUT_FILENO, data, length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void terminal_write_picture(const char* data, std::size_t length) {
    terminal_suspend();
    terminal_write_raw(data, length);
    terminal_resume();
}

void terminal_wipe_picture() {
    constexpr char wipe[] = "\033[0m\033[2J\033[H";
    // The size less 1 keeps the string's terminating zero from being sent.
    terminal_write_picture(wipe, sizeof wipe - 1);
}

void terminal_size(int* columns, int* rows) {
    winsize size{};
    // A terminal that reports zero columns does not know its size, so the one curses worked out is
    // used.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        *columns = size.ws_col;
        *rows = size.ws_row;
    } else {
        *columns = COLS;
        *rows = LINES;
    }
}

int terminal_input_fd() { return STDIN_FILENO; }

bool terminal_terminate_requested() { return shutdown_pending(); }

void terminal_wake() {
    if (term.wake_fd < 0) return;
    // One write until the program thread drains it: a receiving thread
    // wakes the program after every read.
    if (wake_written.exchange(true, std::memory_order_acq_rel)) return;
    std::uint64_t one = 1;
    ssize_t ignored = write(term.wake_fd, &one, sizeof one);
    (void)ignored;
}
