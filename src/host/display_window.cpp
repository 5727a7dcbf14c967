// SDL2 window display. Presenting writes the scaled image straight into the
// window's surface (no renderer), which keeps one frame well under the
// 2 ms budget and works on every SDL video driver, KMS/DRM included.
#include "host/display_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "host/font8x16.h"
#include "platform/console.h"
#include "platform/console_state.h"
#include "platform/dos_keys.h"
#include "platform/graphics.h"
#include "platform/keyboard_break.h"

namespace {

struct window_record {
    bool video_started = false;
    bool video_real = false;
    SDL_Window* window = nullptr;
    window_image_rect image;
    std::vector<int> column_of;   // image column -> framebuffer column
    int mapped_width = 0, mapped_fb_width = 0;
    char title[192] = {};
    // The text screen as the window shows it: 80 x 25 cells of 8 x 16
    // pixels in the 16 colours, and what it was drawn from.
    std::vector<std::uint8_t> text_pixels;
    unsigned long text_generation = ~0ul;
    int text_cursor_x = 0, text_cursor_y = 0;
    bool open_failed = false;   // SDL could not make a window: not tried again
};

constexpr int cell_width = 8, cell_height = 16;
constexpr int text_width = screen_columns * cell_width, text_height = screen_rows * cell_height;

window_record win;

// The window's height on first showing: most of the screen's usable height,
// at most 720 rows (1.5 times VGA), at least the mode's own rows.
void initial_size(int fb_height, int* width, int* height) {
    int h = 720;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 0) h = std::min(h, usable.h * 4 / 5);
    h = std::max(h, std::min(fb_height, 480));
    *height = h;
    *width = h * 4 / 3;
}

void set_title() {
    const char* status = graphics_status_text();
    if (status && *status)
        std::snprintf(win.title, sizeof win.title, "velk - %s", status);
    else
        std::snprintf(win.title, sizeof win.title, "velk");
    if (win.window) SDL_SetWindowTitle(win.window, win.title);
}

// The largest 4:3 rectangle centred in the window.
window_image_rect fit(int w, int h) {
    window_image_rect r;
    r.width = std::min(w, h * 4 / 3);
    r.height = std::min(h, r.width * 3 / 4);
    r.x = (w - r.width) / 2;
    r.y = (h - r.height) / 2;
    return r;
}

// Scales the image (the framebuffer or the text screen) into the window.
void blit(const framebuffer_view& fb) {
    SDL_Surface* surface = SDL_GetWindowSurface(win.window);
    if (!surface || !fb.pixels) return;
    win.image = fit(surface->w, surface->h);
    const window_image_rect& r = win.image;
    if (r.width <= 0 || r.height <= 0) return;
    if (win.mapped_width != r.width || win.mapped_fb_width != fb.width) {
        win.column_of.resize(static_cast<std::size_t>(r.width));
        for (int x = 0; x < r.width; ++x) win.column_of[static_cast<std::size_t>(x)] = x * fb.width / r.width;
        win.mapped_width = r.width;
        win.mapped_fb_width = fb.width;
    }
    Uint32 colour[16];
    for (int i = 0; i < 16; ++i) {
        std::uint32_t rgb = graphics_palette_rgb(fb.colours, i);
        colour[i] = SDL_MapRGB(surface->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                               static_cast<Uint8>(rgb));
    }
    // Black bars beside or above and below the 4:3 image.
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    const SDL_Rect bars[4] = {{0, 0, r.x, surface->h},
                              {r.x + r.width, 0, surface->w - r.x - r.width, surface->h},
                              {r.x, 0, r.width, r.y},
                              {r.x, r.y + r.height, r.width, surface->h - r.y - r.height}};
    for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0) SDL_FillRect(surface, &bar, black);
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    const int bpp = surface->format->BytesPerPixel;
    const int mask = fb.colours - 1;
    const std::size_t row_bytes = static_cast<std::size_t>(r.width * bpp);
    int previous_src = -1;
    std::uint8_t* previous_row = nullptr;
    for (int y = 0; y < r.height; ++y) {
        const int src_y = y * fb.height / r.height;
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::size_t>(r.y + y) * static_cast<std::size_t>(surface->pitch) +
                    static_cast<std::size_t>(r.x * bpp);
        if (src_y == previous_src) {   // an enlarged row repeats the one above
            std::memcpy(row, previous_row, row_bytes);
            continue;
        }
        const std::uint8_t* src = fb.pixels + static_cast<std::size_t>(src_y) * static_cast<std::size_t>(fb.width);
        if (bpp == 4) {
            auto* out = reinterpret_cast<Uint32*>(row);
            for (int x = 0; x < r.width; ++x) out[x] = colour[src[win.column_of[static_cast<std::size_t>(x)]] & mask];
        } else {
            for (int x = 0; x < r.width; ++x) {
                Uint32 c = colour[src[win.column_of[static_cast<std::size_t>(x)]] & mask];
                std::memcpy(row + x * bpp, &c, static_cast<std::size_t>(bpp));   // little-endian hosts
            }
        }
        previous_src = src_y;
        previous_row = row;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(win.window);
}

// The console's cells in the 8x16 font, the blink bit shown as none (as the
// terminal does), the cursor as the PC's underline in the cell's colour.
void draw_text_screen() {
    win.text_pixels.resize(static_cast<std::size_t>(text_width * text_height));
    for (int row = 0; row < screen_rows; ++row)
        for (int column = 0; column < screen_columns; ++column) {
            const text_cell& cell = console.cells[row][column];
            const std::uint8_t fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 0x07;
            const bool cursor = column == console.cursor_x - 1 && row == console.cursor_y - 1;
            for (int gy = 0; gy < cell_height; ++gy) {
                unsigned bits = font8x16[cell.ch][gy];
                if (cursor && gy >= cell_height - 2) bits = 0xFF;
                std::uint8_t* out = win.text_pixels.data() + static_cast<std::size_t>((row * cell_height + gy) * text_width + column * cell_width);
                for (int gx = 0; gx < cell_width; ++gx) out[gx] = (bits & (0x80u >> gx)) ? fg : bg;
            }
        }
    win.text_generation = console.generation;
    win.text_cursor_x = console.cursor_x;
    win.text_cursor_y = console.cursor_y;
}

bool text_screen_changed() {
    return win.text_generation != console.generation || win.text_cursor_x != console.cursor_x ||
           win.text_cursor_y != console.cursor_y;
}

void present_text() {
    if (!win.window) return;
    draw_text_screen();
    framebuffer_view view;
    view.width = text_width;
    view.height = text_height;
    view.colours = 16;
    view.pixels = win.text_pixels.data();
    blit(view);
}

void present() {
    if (!win.window) return;
    if (graphics_is_shown())
        blit(graphics_framebuffer());
    else
        present_text();
}

bool open_window() {
    const framebuffer_view fb = graphics_framebuffer();
    int w = 0, h = 0;
    initial_size(fb.pixels ? fb.height : text_height, &w, &h);
    set_title();
    win.window = SDL_CreateWindow(win.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win.window) {
        win.open_failed = true;
        return false;
    }
    SDL_StartTextInput();
    return true;
}

void show() {
    if (!win.video_real) return;
    if (!win.window && !open_window()) return;
    SDL_RaiseWindow(win.window);
    present();
}

// The text screen comes back (restorecrtmode, closegraph): the window shows
// it, so that the menu and every question stay where the user looks.
void hide(bool) {
    if (!win.window) return;
    present_text();
    SDL_PumpEvents();
}

// DOS scan codes of the keys that reach the program as 0 and a code.
int extended_scan(SDL_Keycode key) {
    switch (key) {
        case SDLK_UP: return dos_key::scan::up;
        case SDLK_DOWN: return dos_key::scan::down;
        case SDLK_LEFT: return dos_key::scan::left;
        case SDLK_RIGHT: return dos_key::scan::right;
        case SDLK_HOME: return dos_key::scan::home;
        case SDLK_END: return dos_key::scan::end;
        case SDLK_PAGEUP: return dos_key::scan::page_up;
        case SDLK_PAGEDOWN: return dos_key::scan::page_down;
        case SDLK_INSERT: return dos_key::scan::insert;
        case SDLK_DELETE: return dos_key::scan::del;
        case SDLK_F11: return dos_key::scan::f11;
        case SDLK_F12: return dos_key::scan::f12;
        default: break;
    }
    if (key >= SDLK_F1 && key <= SDLK_F10) return dos_key::scan::f1 + static_cast<int>(key - SDLK_F1);
    return 0;
}

void key_down(const SDL_KeyboardEvent& k) {
    const SDL_Keycode key = k.keysym.sym;
    const bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
    if (ctrl && (key == SDLK_c || key == SDLK_PAUSE)) {
        break_raise();   // Ctrl-C and Ctrl-Break: the keyboard break
        return;
    }
    if (ctrl && key >= SDLK_a && key <= SDLK_z) {
        console_push_key(static_cast<int>(key - SDLK_a) + 1);   // Ctrl-A..Z: 1..26
        return;
    }
    switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: console_push_key(dos_key::enter); return;
        case SDLK_ESCAPE: console_push_key(dos_key::escape); return;
        case SDLK_BACKSPACE: console_push_key(dos_key::backspace); return;
        case SDLK_TAB: console_push_key(dos_key::tab); return;
        default: break;
    }
    if (int scan = extended_scan(key)) {
        console_push_extended_key(scan);
        return;
    }
    // Without Num Lock the keypad is the cursor block (with it, its digits
    // come as text input).
    if (!(k.keysym.mod & KMOD_NUM)) {
        static constexpr struct {
            SDL_Keycode key;
            int scan;
        } keypad[] = {{SDLK_KP_8, dos_key::scan::up},      {SDLK_KP_2, dos_key::scan::down},
                      {SDLK_KP_4, dos_key::scan::left},    {SDLK_KP_6, dos_key::scan::right},
                      {SDLK_KP_7, dos_key::scan::home},    {SDLK_KP_1, dos_key::scan::end},
                      {SDLK_KP_9, dos_key::scan::page_up}, {SDLK_KP_3, dos_key::scan::page_down},
                      {SDLK_KP_0, dos_key::scan::insert},  {SDLK_KP_PERIOD, dos_key::scan::del}};
        for (const auto& entry : keypad)
            if (entry.key == key) console_push_extended_key(entry.scan);
    }
}

// Typed characters (UTF-8) become their byte of the PC character set; the
// basic Latin range maps to itself, others are dropped.
void text_input(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p >= 32 && *p < 127) console_push_key(*p);
}

void poll() {
    if (!win.video_started) return;
    // The window opens with the program's first wait, on the text screen.
    if (!win.window && win.video_real && !win.open_failed) open_window();
    SDL_Event event;
    while (SDL_PollEvent(&event)) display_window_handle_event(event);
    if (win.window && !graphics_is_shown() && text_screen_changed()) present_text();
}

void status_changed() { set_title(); }

const display_backend window_backend{
    .name = "window",
    .show = show,
    .hide = hide,
    .present = present,
    .poll = poll,
    .status_changed = status_changed,
    .poll_interval_ms = 10,   // window events are read between the waits
    .present_interval_ms = 40,
};

bool on_linux_console() {
    const char* tty = ttyname(STDIN_FILENO);
    if (!tty) return false;
    // /dev/ttyN and /dev/vc/N are virtual consoles; /dev/pts/N is not.
    return (std::strncmp(tty, "/dev/tty", 8) == 0 && tty[8] >= '0' && tty[8] <= '9') ||
           std::strncmp(tty, "/dev/vc/", 8) == 0;
}

}  // namespace

void display_window_handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN: key_down(event.key); break;
        case SDL_TEXTINPUT: text_input(event.text.text); break;
        case SDL_QUIT: console_push_key(dos_key::escape); break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                console_push_key(dos_key::escape);
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                present();
            }
            break;
        default: break;
    }
}

bool display_window_available(window_route route) {
    if (!win.video_started) {
        // The machine's own screen without a desktop: SDL's KMS/DRM driver,
        // unless the user named a driver.
        const char* named = std::getenv("SDL_VIDEODRIVER");
        if (route == window_route::kmsdrm && !(named && *named)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "KMSDRM");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");   // SIGINT stays the terminal adapter's
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // The window's surface goes straight to the display (X11: shared
        // memory images) rather than through an OpenGL texture, which on a
        // machine without a GPU loads Mesa and LLVM to copy pixels slower.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        const int started = SDL_InitSubSystem(SDL_INIT_VIDEO);
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        if (started != 0) return false;
        win.video_started = true;
        const char* driver = SDL_GetCurrentVideoDriver();
        // SDL falls back quietly to drivers that show nothing.
        win.video_real = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
        // KMS/DRM takes over the machine's own screen: right on a bare Linux
        // console, wrong for a user logged in over the network.
        if (win.video_real && SDL_strcasecmp(driver, "KMSDRM") == 0)
            win.video_real = route == window_route::kmsdrm || on_linux_console();
        if (!win.video_real) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            win.video_started = false;
        }
    }
    return win.video_real;
}

const display_backend& display_window_backend() { return window_backend; }

// For the sanitizer builds only (the leak checker asks for this function):
// libdbus keeps its global state until dbus_shutdown, which SDL 2.26 does
// not call when it closes the connection it opened for the window.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

void display_window_shutdown() {
    if (win.window) SDL_DestroyWindow(win.window);
    win.window = nullptr;
    win.mapped_width = 0;
    win.text_generation = ~0ul;
    win.open_failed = false;
    // SDL_Quit, not only the video subsystem: it also closes the D-Bus
    // connection that SDL opened for the screensaver and input methods.
    if (win.video_started) SDL_Quit();
    win.video_started = false;
    win.video_real = false;
}

SDL_Window* display_window_handle() { return win.window; }
window_image_rect display_window_image_rect() { return win.image; }
framebuffer_view display_window_text_image() {
    framebuffer_view view;
    if (win.text_pixels.empty()) return view;
    view.width = text_width;
    view.height = text_height;
    view.colours = 16;
    view.pixels = win.text_pixels.data();
    return view;
}
