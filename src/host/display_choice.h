// Which display VELK_DISPLAY=auto (the default) picks for the place velk
// runs in, in this order: the window on a desktop (X11 or Wayland), the
// window through SDL's KMS/DRM driver on a virtual console with a DRM
// device, sixel graphics when the terminal answers that it has them, the
// text rendition otherwise (braille, or strokes on the Linux console), and
// none without a terminal. A window that cannot open falls to the next.
//
// Thread: any (pure), except display_place_now (the program thread).
#pragma once

#include "host/display_text.h"

struct display_place {
    bool desktop = false;           // DISPLAY or WAYLAND_DISPLAY set
    bool virtual_console = false;   // stdin is /dev/ttyN or /dev/vc/N
    bool drm_device = false;        // a /dev/dri/card* node opens, and a /dev/input/event* one
    bool terminal = false;          // the terminal adapter runs
    const char* term = nullptr;     // TERM
};

enum class window_route { none, desktop, kmsdrm };
struct display_choice {
    window_route window = window_route::none;   // try the window this way first
    bool ask_sixel = false;                     // then the terminal's answer decides sixel or text
    text_cells cells = text_cells::braille;     // the text rendition's characters
};

display_choice choose_display(const display_place& place);

// The place as it is. The console and DRM device checks can be replaced
// (tests: a machine without either); nullptr puts the real one back.
display_place display_place_now();
void display_set_place_checks(bool (*virtual_console)(), bool (*drm_device_present)());
