#include "shell/main_menu.h"

#include <cctype>
#include <cstring>

#include "platform/console.h"
#include "platform/dos.h"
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
    if (menu_notice) {
        if (const char* notice = menu_notice()) {
            // Row 25 is free; writing its last column would scroll, so stop short.
            gotoxy(5, 25);
            cprintf("%.74s", notice);
        }
    }
    gotoxy(5, 4 + 2 * (count + 1));
    highvideo();
    cprintf("Enter a number: ");
    normvideo();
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
