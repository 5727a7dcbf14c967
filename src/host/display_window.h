// The graphics screen in an SDL2 window: the framebuffer scaled with the
// nearest pixel to a comfortable size at the 4:3 shape of a PC monitor
// (so CGA's 640x200 and Hercules' 720x348 look as they did), letterboxed in
// black when the window is resized. Keys typed in the window become DOS key
// codes in the console's key queue, as terminal keys do; Ctrl-C is a
// keyboard break; closing the window acts as Escape.
//
// Thread: the program thread only (SDL's video calls must stay on one).
#pragma once

#include "host/display.h"

struct SDL_Window;

#include "host/display_choice.h"

// Starts SDL's video and reports whether it reached a real display (not
// SDL's offscreen or dummy driver). Safe to call again. The route says
// how: the desktop's driver, KMS/DRM, or (none) whatever SDL finds, as
// VELK_DISPLAY=window asks.
bool display_window_available(window_route route = window_route::none);
// The backend; call display_window_available first.
const display_backend& display_window_backend();
// Ends SDL's video (program exit).
void display_window_shutdown();

// For tests: the window (null when none) and where the image lies in it.
SDL_Window* display_window_handle();
struct window_image_rect {
    int x = 0, y = 0, width = 0, height = 0;
};
window_image_rect display_window_image_rect();
// Turns one SDL key press into DOS codes in the key queue (tests feed it).
union SDL_Event;
void display_window_handle_event(const SDL_Event& event);
