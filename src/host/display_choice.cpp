// The display choice for the place velk runs in.
#include "host/display_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "host/terminal.h"

namespace {

bool any_node_opens(const char* pattern, int flags) {
    for (int i = 0; i < 32; ++i) {
        char path[40];
        std::snprintf(path, sizeof path, pattern, i);
        const int fd = open(path, flags | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return true;
        }
    }
    return false;
}

// A DRM card node that this user may open (the video group), as SDL's
// KMS/DRM driver needs, and an input event node (the input group): SDL
// turns the console's own keyboard off while its window is up and reads
// the keys from those nodes, so without them no key would reach velk.
bool any_drm_card_opens() {
    return any_node_opens("/dev/dri/card%d", O_RDWR) && any_node_opens("/dev/input/event%d", O_RDONLY);
}

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool stdin_is_virtual_console() {
    const char* tty = ttyname(STDIN_FILENO);
    if (!tty) return false;
    // /dev/ttyN and /dev/vc/N are virtual consoles; /dev/pts/N is not.
    return (std::strncmp(tty, "/dev/tty", 8) == 0 && tty[8] >= '0' && tty[8] <= '9') ||
           std::strncmp(tty, "/dev/vc/", 8) == 0;
}

bool (*drm_check)() = any_drm_card_opens;
bool (*console_check)() = stdin_is_virtual_console;

}  // namespace

display_choice choose_display(const display_place& place) {
    display_choice choice;
    if (place.desktop)
        choice.window = window_route::desktop;
    else if (place.virtual_console && place.drm_device)
        choice.window = window_route::kmsdrm;
    choice.ask_sixel = place.terminal;
    choice.cells = text_cells_for_terminal(place.term);
    return choice;
}

display_place display_place_now() {
    display_place place;
    place.desktop = set("DISPLAY") || set("WAYLAND_DISPLAY");
    place.virtual_console = console_check();
    // Only asked where it matters: opening a card node costs little, but
    // nothing is touched on a desktop or over SSH.
    place.drm_device = !place.desktop && place.virtual_console && drm_check();
    place.terminal = terminal_active();
    place.term = std::getenv("TERM");
    return place;
}

void display_set_place_checks(bool (*virtual_console)(), bool (*drm_device_present)()) {
    console_check = virtual_console ? virtual_console : stdin_is_virtual_console;
    drm_check = drm_device_present ? drm_device_present : any_drm_card_opens;
}
