// The PC's screen in an SDL2 window: the graphics framebuffer, or in text
// mode the console's 80 x 25 cells in an 8x16 VGA font (with the cursor),
// scaled with the nearest pixel to a comfortable size at the 4:3 shape of a
// PC monitor (so CGA's 640x200 and Hercules' 720x348 look as they did),
// letterboxed in black when the window is resized. The window opens at the
// program's first wait and stays until the program ends. Keys typed in the window become DOS key
// codes in the console's key queue, as terminal keys do; Ctrl-C is a
// keyboard break; closing the window acts as Escape.
//
// Thread: the program thread only (SDL's video calls must stay on one).
#pragma once

#include "host/display.h"

struct SDL_Window;

#include "host/display_choice.h"
#include "platform/graphics.h"

// Starts SDL's video and reports whether it reached a real display (not
// SDL's offscreen or dummy driver). Safe to call again. The route says
// how: the desktop's driver, KMS/DRM, or (none) whatever SDL finds, as
// VELK_DISPLAY=window asks.
bool display_window_available(window_route route = window_route::none);
// The backend; call display_window_available first.
const display_backend& display_window_backend();
// Ends SDL's video (program exit).
void display_window_shutdown();

// For tests: the window (null when none), where the image lies in it, and
// the text screen's image (640 x 400 colour indices) as last shown.
SDL_Window* display_window_handle();
struct window_image_rect {
    int x = 0, y = 0, width = 0, height = 0;
};
window_image_rect display_window_image_rect();
framebuffer_view display_window_text_image();
// Turns one SDL key press into DOS codes in the key queue (tests feed it).
union SDL_Event;
void display_window_handle_event(const SDL_Event& event);
