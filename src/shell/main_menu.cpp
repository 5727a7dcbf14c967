#include "shell/main_menu.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/events.h"
#include "settings/settings.h"

const char* const menu_texts[8] = {
    "Set baud rates for communication with counter",
    "Record data from counter in a file",
    "Plot/print data from a previously recorded file",
    "Plot/print ALL data from a previously recorded file",
    "Display summary of data being received from the counter",
    "Enter dumb terminal mode - (view raw data from counter)",
    "Show list of files in directory",
    "Exit from the program",
};

const char* const coprocessor_names[4] = {"", "8087", "80287", "80387"};

const char* (*menu_notice)() = nullptr;

namespace {

// The notice on the menu's bottom row as last drawn.
char shown_notice[80] = "";

constexpr int notice_row = 25, notice_column = 5;
// Row 25 is free; writing its last column would scroll, so stop short.
constexpr int notice_width = screen_columns - notice_column - 1;

// While the menu waits for a key, a notice whose state changed (a port that
// another program let go of, a device unplugged) is drawn again at once.
// Written into the cells, so that the wait for the menu's key stays one
// without break checking and the cursor stays behind the prompt.
void refresh_notice() {
    const char* notice = menu_notice ? menu_notice() : nullptr;
    char now[sizeof shown_notice];
    std::snprintf(now, sizeof now, "%.*s", notice_width, notice ? notice : "");
    if (std::strcmp(now, shown_notice) == 0) return;
    std::snprintf(shown_notice, sizeof shown_notice, "%s", now);
    text_cell* row = console.cells[notice_row - 1];
    std::size_t length = std::strlen(now);
    for (int i = 0; i < notice_width; ++i)
        row[notice_column - 1 + i] = text_cell{static_cast<unsigned char>(i < static_cast<int>(length) ? now[i] : ' '), 7};
    ++console.generation;
}

}  // namespace

int show_main_menu(const char* const* texts, int count) {
    textmode(3);
    clrscr();
    textattr(0x70);
    gotoxy(5, 1);
    cprintf("Fish counter data logger ");
    gotoxy(5, 2);
    cprintf(" Version 3.50  27-Oct-96 ");
    gotoxy(5, 3);
    cprintf("%s", "      QT470 counter      ");
    textattr(7);
    int coprocessor = dos::coprocessor_type();
    if (coprocessor != 0) {
        gotoxy(40, 2);
        cprintf("Maths coprocessor (%s)", coprocessor_names[coprocessor]);
        gotoxy(40, 3);
        cputs("present and being used");
    }
    for (int i = 1; i <= count; ++i) {
        gotoxy(5, 4 + 2 * i);
        cprintf("%1d - %s", i, texts[i - 1]);
    }
    gotoxy(5, 24);
    cprintf("Port: %1d     Baud: %1u    Printer: %s", settings.port, settings.baud,
            settings.printer != 0 ? "HP Laserjet" : "Epson");
    shown_notice[0] = '\0';
    if (menu_notice) {
        if (const char* notice = menu_notice()) {
            std::snprintf(shown_notice, sizeof shown_notice, "%.*s", notice_width, notice);
            gotoxy(notice_column, notice_row);
            cprintf("%s", shown_notice);
        }
    }
    gotoxy(5, 4 + 2 * (count + 1));
    highvideo();
    cprintf("Enter a number: ");
    normvideo();
    struct notice_watch {
        notice_watch() { events_set_watch(refresh_notice); }
        ~notice_watch() { events_set_watch(nullptr); }
    } watch;
    for (;;) {
        int key = getch();
        if (key >= '1' && key <= '8') return key - '0';
    }
}

int key_choice(const char* set) {
    for (;;) {
        int key = std::toupper(getch());
        if (key == '\r') return 0;
        if (key == 0) continue;
        const char* found = std::strchr(set, key);
        if (found) {
            cprintf("%c\r\n", key);
            return static_cast<int>(found - set) + 1;
        }
    }
}
