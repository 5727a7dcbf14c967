// velk: data logger and plotter for a four-channel fish counter.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/host_init.h"
#include "host/terminal.h"
#include "platform/program_exit.h"
#include "shell/main_program.h"
#include "shell/version.h"

namespace {

// Written with printf rather than the console routines, because main calls it before
// terminal_start; the text can therefore be piped or redirected.
void print_usage() {
    std::printf(
        "Usage: velk                      show the menu (settings from VELK.CFG)\n"
        "       velk LOGFILE              plot LOGFILE at once, then the menu\n"
        "       velk PORT BAUD [PRINTER]  COM port 1-4, baud rate, printer 0 Epson / 1 LaserJet\n"
        "                                 (VELK.CFG is not read then)\n"
        "       velk --help | --version\n"
        "\n"
        "VELK.CFG in the current folder: lines of keyword:value for port, baud,\n"
        "printer, logfile and samplerate (0-4).\n"
        "\n"
        "Devices and display, from the environment:\n"
        "  VELK_COM1..VELK_COM4  serial device of COM1..COM4 (default /dev/ttyS0..3)\n"
        "  VELK_LPT1             printer: a device, a file, tcp:HOST:PORT or |command\n"
        "                        (default /dev/usb/lp0 when present, else /dev/lp0)\n"
        "  VELK_VIDEO            graphics adapter: vga (default), ega, cga, mcga, herc\n"
        "  VELK_DISPLAY          where charts show: auto (default), window, sixel, text\n"
        "                        or none; auto takes the first of: a window on X11 or\n"
        "                        Wayland, a KMS/DRM window on a virtual console with a\n"
        "                        DRM device, sixel when the terminal has it, text\n"
        "  VELK_SNAPSHOT_DIR     folder for a PNG of each chart the program waits on\n"
        "  VELK_FPU              coprocessor type shown in the banner, 0-3 (default 3)\n"
        "\n"
        "Files: velk.log (default log), velk.chk (recording in progress: resumes at start).\n"
        "Ctrl-C abandons the running operation; SIGTERM ends the program and keeps a\n"
        "recording run's check file so that recording resumes at the next start.\n");
}

}  // namespace

// Answers help and version first, then starts the terminal, the host parts and the program in that
// order. The code from velk_main becomes the exit code.
int main(int argc, char** argv) {
    // The option counts only when it stands alone; with a further argument it goes on to velk_main
    // like other arguments.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        print_usage();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("velk %s\n", velk_version_text);
        return 0;
    }
    // With the signal ignored, a write to a pipe whose reader has gone fails with EPIPE and
    // returns to the caller.
    std::signal(SIGPIPE, SIG_IGN);   // a printer command that quits must not end the program
    // Without a terminal the program leaves here, before the host parts are started and without
    // running the exit actions. The message goes to stderr, so it is seen even when standard
    // output is redirected.
    if (!terminal_start()) {
        std::fprintf(stderr, "velk: needs a terminal on standard input and output (see velk --help)\n");
        return 1;
    }
    host_machine_init();
    host_serial_init();
    host_graphics_init();
    host_printer_init();
    // The code is held while the exit actions run, so they cannot change what is returned.
    int code = velk_main(argc, argv);
    run_exit_actions();
    return code;
}
