#include "platform/dos_keys.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/events.h"
#include "platform/keyboard_break.h"

console_state console;

namespace {

struct key_queue {
    std::mutex lock;
    std::deque<int> keys;
};
key_queue key_input;
console_host host;

void touch() { ++console.generation; }

void scroll_up() {
    // The source and target rows overlap, so this has to be memmove. The freed bottom row takes
    // the current attribute, not that of the row above.
    std::memmove(&console.cells[0], &console.cells[1], sizeof(text_cell) * screen_columns * (screen_rows - 1));
    for (auto& cell : console.cells[screen_rows - 1]) cell = text_cell{' ', console.attr};
}

void line_down() {
    if (console.cursor_y < screen_rows) {
        ++console.cursor_y;
    } else {
        scroll_up();
    }
}

// One character at the cursor with the console's rules: LF only moves down,
// CR only back to column 1, BS one column left, wrap at column 80, scroll at
// row 25.
void put_cell(unsigned char c) {
    switch (c) {
    case '\r': console.cursor_x = 1; break;
    case '\n': line_down(); break;
    case '\b': if (console.cursor_x > 1) --console.cursor_x; break;
    case '\a': break;
    default:
        console.cells[console.cursor_y - 1][console.cursor_x - 1] = text_cell{c, console.attr};
        // The wrap comes right after column 80 is filled, not before the next character. A full
        // 80-character line followed by CR LF therefore leaves an empty row.
        if (++console.cursor_x > screen_columns) {
            console.cursor_x = 1;
            line_down();
        }
    }
    touch();
}

void after_output() {
    if (host.output_progress) host.output_progress();
}

// A formatted text: in place when short (a run's summary formats a few
// characters for every line), on the heap when long.
struct formatted_text {
    char local[256];
    std::vector<char> heap;
    const char* text = local;
    std::size_t length = 0;
    const char* data() const { return text; }
};

void format_text(formatted_text& out, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(out.local, sizeof out.local, format, copy);
    va_end(copy);
    if (length < 0) {
        out.local[0] = '\0';
        length = 0;
    }
    out.length = static_cast<std::size_t>(length);
    if (out.length < sizeof out.local) return;
    out.heap.resize(out.length + 1);
    std::vsnprintf(out.heap.data(), out.heap.size(), format, args);
    out.text = out.heap.data();
}

void write_console_text(const char* text) {
    for (const char* p = text; *p; ++p) put_cell(static_cast<unsigned char>(*p));
}

// Standard output goes through the DOS console device, which moves a Tab
// on to the next stop of eight columns with blanks (conio shows its glyph).
constexpr int tab_stop = 8;

void write_standard_text(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == dos_key::tab) {
            // The test comes last, so a Tab on a stop still moves: column 9 goes to 17, and column
            // 3 gets six blanks up to 9. Near the right edge the wrap to column 1 ends the loop.
            do {
                put_cell(' ');
            } while ((console.cursor_x - 1) % tab_stop != 0);
            continue;
        }
        // put_cell's LF keeps the column, so the CR is supplied here. Conio text gets no such help
        // and has to carry its own "\r\n".
        if (c == '\n') put_cell('\r');
        put_cell(c);
    }
}

// Takes the character before the cursor off the screen: back one column,
// or to the last column of the row above when an answer has wrapped there.
void erase_before_cursor() {
    if (console.cursor_x > 1) {
        write_console_text("\b \b");
        return;
    }
    if (console.cursor_y == 1) return;
    --console.cursor_y;
    console.cursor_x = screen_columns;
    // Written in place: a blank put at the last column would wrap again.
    console.cells[console.cursor_y - 1][screen_columns - 1] = text_cell{' ', console.attr};
    touch();
}

// Console input of the line editors checks for a break while it waits;
// getch does not.
int next_key_blocking(bool checks_break, bool (*news)() = nullptr) {
    bool announced = false;
    for (;;) {
        if (checks_break) check_break();
        // Asked before the queue, so news wins over a key already typed; that key stays queued for
        // the next call.
        if (news && news()) return -1;
        {
            // The lock is released before the pump runs. The push functions take the same lock, so
            // a pump that queues keys would block if it were still held.
            std::lock_guard<std::mutex> guard(key_input.lock);
            if (!key_input.keys.empty()) {
                int key = key_input.keys.front();
                key_input.keys.pop_front();
                return key;
            }
        }
        // Without a pump no wait is possible, so an empty queue ends in an exception instead of an
        // endless loop.
        if (!host.pump) throw console_no_input{};
        // The hook runs at most once per call, however often the pump returns without a key.
        if (!announced && host.before_key_wait) {
            host.before_key_wait();
            announced = true;
        }
        host.pump(-1);
        events_run_watch();
    }
}

// The line editor shared by cgets and in_gets: at most `maximum` characters,
// echoed; Backspace and Left erase; Enter ends the line.
int edit_line(char* text, int maximum) {
    int count = 0;
    for (;;) {
        int key = next_key_blocking(true);
        if (key == '\r' || key == '\n') break;
        bool erase = key == '\b';
        // A 0 announces an extended key whose scan code comes next. Both are consumed here, so the
        // scan code of an ignored key is never taken for a typed character.
        if (key == 0) {
            int scan = next_key_blocking(true);
            erase = scan == dos_key::scan::left;
            if (!erase) continue;
        }
        if (erase) {
            if (count > 0) {
                --count;
                erase_before_cursor();
                after_output();
            }
            continue;
        }
        if (key < 32 || key == 127 || key > 255) continue;
        // At the limit further characters are dropped without an echo, but erasing and Enter still
        // work.
        if (count >= maximum) continue;
        text[count++] = static_cast<char>(key);
        put_cell(static_cast<unsigned char>(key));
        after_output();
    }
    // The buffer needs maximum + 1 bytes because of this NUL.
    text[count] = '\0';
    return count;
}

}  // namespace

void console_reset() {
    console = console_state{};
    std::lock_guard<std::mutex> guard(key_input.lock);
    key_input.keys.clear();
}

void textmode(int) {
    // Set before the clearing, since clrscr fills the cells with the current attribute.
    console.attr = console.normal_attr;
    clrscr();
}

void clrscr() {
    for (auto& row : console.cells)
        for (auto& cell : row) cell = text_cell{' ', console.attr};
    console.cursor_x = 1;
    console.cursor_y = 1;
    touch();
}

void textattr(int attribute) { console.attr = static_cast<unsigned char>(attribute); }
// Sets the intensity bit and keeps the colours: 0x07 becomes 0x0F.
void highvideo() { console.attr = static_cast<unsigned char>(console.attr | 0x08); }
void normvideo() { console.attr = console.normal_attr; }

void gotoxy(int column, int row) {
    if (column < 1 || column > screen_columns || row < 1 || row > screen_rows) return;   // as conio: ignored
    console.cursor_x = column;
    console.cursor_y = row;
    touch();
}

int wherex() { return console.cursor_x; }
int wherey() { return console.cursor_y; }

int cprintf(const char* format, ...) {
    check_break();
    va_list args;
    va_start(args, format);
    formatted_text text;
    format_text(text, format, args);
    va_end(args);
    write_console_text(text.data());
    after_output();
    return static_cast<int>(text.length);
}

int cputs(const char* text) {
    check_break();
    write_console_text(text);
    after_output();
    return 0;
}

int putch(int c) {
    check_break();
    put_cell(static_cast<unsigned char>(c));
    after_output();
    return c & 0xFF;
}

char* cgets(char* buffer) {
    check_break();
    // The first byte gives the room including the NUL, the second receives the count, and the text
    // starts at the third. A 10 allows 9 characters and needs a 12-byte buffer. The cast keeps
    // values above 127 from turning negative.
    int maximum = static_cast<unsigned char>(buffer[0]);
    int count = edit_line(buffer + 2, maximum > 0 ? maximum - 1 : 0);
    buffer[1] = static_cast<char>(count);
    return buffer + 2;
}

int getch() { return next_key_blocking(false); }

int getch_until(bool (*news)()) { return next_key_blocking(false, news); }

int kbhit() {
    check_break();
    // A key already queued is reported without running the pump.
    if (console_key_waiting()) return 1;
    if (host.pump) host.pump(0);
    return console_key_waiting() ? 1 : 0;
}

int out_vprintf(const char* format, va_list args) {
    check_break();
    formatted_text text;
    format_text(text, format, args);
    write_standard_text(text.data(), text.length);
    after_output();
    return static_cast<int>(text.length);
}

int out_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = out_vprintf(format, args);
    va_end(args);
    return n;
}

int out_putchar(int c) {
    check_break();
    char ch = static_cast<char>(c);
    write_standard_text(&ch, 1);
    after_output();
    return c & 0xFF;
}

char* in_gets(char* buffer, int size) {
    check_break();
    edit_line(buffer, size > 0 ? size - 1 : 0);
    // edit_line does not echo Enter, so the cursor is moved to the next line here; cgets leaves it
    // behind the answer.
    write_console_text("\r\n");
    after_output();
    return buffer;
}

void in_flush() {
    // Pumped before the clearing, so that keys the host delivers now are discarded too.
    if (host.pump) host.pump(0);
    std::lock_guard<std::mutex> guard(key_input.lock);
    key_input.keys.clear();
}

void console_push_key(int dos_code) {
    std::lock_guard<std::mutex> guard(key_input.lock);
    key_input.keys.push_back(dos_code);
}

void console_push_extended_key(int scan_code) {
    // Both codes go in under one lock, so no key from another thread can land between the 0 and
    // its scan code.
    std::lock_guard<std::mutex> guard(key_input.lock);
    key_input.keys.push_back(0);
    key_input.keys.push_back(scan_code);
}

void console_push_text(const char* text) {
    // The cast keeps characters above 127 positive, as edit_line expects. The lock is taken per
    // character, so other keys may fall in between.
    for (const char* p = text; *p; ++p) console_push_key(static_cast<unsigned char>(*p));
}

bool console_key_waiting() {
    std::lock_guard<std::mutex> guard(key_input.lock);
    return !key_input.keys.empty();
}

// Replaces all hooks at once; with a null pump, a blocking read throws as soon as the queue is
// empty.
void console_set_host(const console_host& new_host) { host = new_host; }
const console_host& console_get_host() { return host; }
