#include "shell/main_program.h"

#include <cstdio>
#include <cstring>

#include "logging/logging_mode.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/keyboard_break.h"
#include "platform/pc.h"
#include "platform/program_exit.h"
#include "plot/browser.h"
#include "print/batch_print.h"
#include "print/printer.h"
#include "serial/dumb_terminal.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"
#include "shell/directory_listing.h"
#include "shell/baud_dialog.h"
#include "shell/main_menu.h"
#include "settings/settings.h"

namespace {

bool link_is_open = false;

// Every end of the program after link_open takes the receive interrupt away
// first, so that no vector is left pointing into a program that has gone.
void remove_link() {
    if (!link_is_open) return;
    link_is_open = false;
    aux_remove(comm_port_index);
}

// The menu's bottom row names a serial device that does not work, so that
// a user without a counter on the line sees why nothing arrives.
char serial_notice_text[96];

const char* serial_notice() {
    char* text = serial_notice_text;
    const char* problem = serial_device_problem(comm_port_index);
    if (!problem) return nullptr;
    std::snprintf(text, sizeof serial_notice_text, "COM%d: %s", comm_port_index + 1, problem);
    return text;
}

void quit_question(bool* quit) {
    cprintf("\r\n\r\nAre you sure you want to quit? (Y/N) ");
    if (key_choice("YN") == 1) *quit = true;
}

void run_choice(int choice, bool* quit) {
    switch (choice) {
    case 1: baud_dialog(); break;
    case 2: logging_mode(1); break;
    case 3: browse_log(screen_printer{printer_ready, print_screen}); break;
    case 4: batch_print(); break;
    case 5: logging_mode(0); break;
    case 6: dumb_terminal(); break;
    case 7: list_directory(); break;
    case 8: quit_question(quit); break;
    default: break;
    }
}

}  // namespace

void ctrl_break_handler() {
    closegraph();
    throw keyboard_break{};
}

int velk_main(int argc, const char* const* argv) {
    std::snprintf(settings.logfile, sizeof settings.logfile, "%s", "velk.log");
    cmdline_log_file[0] = '\0';
    char problem[160] = "";
    if (!read_command_line(argc, argv, problem, sizeof problem)) fatal_exit(1, stderr, "velk: %s\n", problem);

    menu_notice = serial_notice;
    link_open(settings.port);
    link_is_open = true;
    at_program_exit(remove_link);
    aux_setup(comm_port_index, settings.baud, 'E', 7, 1);

    int saved_break_state = getcbrk();
    setcbrk(1);
    ctrlbrk(ctrl_break_handler);

    bool quit = false;
    while (!quit) {
        try {
            int choice;
            if (dos::access(check_file_name, 0) == 0) {
                choice = 2;
            } else if (cmdline_log_file[0] != '\0') {
                choice = 3;
            } else {
                choice = show_main_menu(menu_texts, 8);
            }
            clrscr();
            run_choice(choice, &quit);
        } catch (const keyboard_break&) {
            // Back to the top of the loop: an interrupted recording run
            // resumes at once through its check file.
        }
    }

    remove_link();
    clrscr();
    setcbrk(saved_break_state);
    return 0;
}
