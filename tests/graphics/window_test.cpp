// The window display under a virtual X server (Xvfb): a screenshot of the
// window shows the framebuffer's pixels in the palette's colours, keys sent
// to the window reach the key queue as DOS codes, and the window goes away
// with the graphics screen. Skips when Xvfb is not installed.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#ifdef VELK_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

#include "graphics_fixture.h"
#include "host/display_window.h"
#include "host/graphics_host.h"
#include "platform/console.h"
#include "platform/keyboard_break.h"

namespace {

std::string find_xvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/Xvfb";
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// An Xvfb of our own on a free display number (it tells which through -displayfd).
struct xvfb_server {
    pid_t pid = -1;
    std::string display;

    bool start(const std::string& binary) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1), dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            execl(binary.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        std::size_t n = 0;
        // The number arrives once the server accepts connections.
        while (n + 1 < sizeof buf) {
            ssize_t r = read(fds[0], buf + n, 1);
            if (r <= 0 || buf[n] == '\n') break;
            ++n;
        }
        close(fds[0]);
        buf[n] = '\0';
        if (n == 0) return false;
        display = std::string(":") + buf;
        return true;
    }
    ~xvfb_server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

class WindowDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string xvfb = find_xvfb();
        if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): window display not tested";
#ifndef VELK_HAVE_X11
        GTEST_SKIP() << "built without Xlib: no screenshot possible";
#endif
        ASSERT_TRUE(server.start(xvfb)) << "Xvfb did not start";
        setenv("DISPLAY", server.display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        console_reset();
        graphics_reset();
        graphics_host_start("window", nullptr);
        ASSERT_STREQ(graphics_host_display_name(), "window");
    }
    void TearDown() override {
        closegraph();
        graphics_host_stop();
        unsetenv("SDL_VIDEODRIVER");
        break_clear();
    }
    xvfb_server server;
};

#ifdef VELK_HAVE_X11
Window x_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
}

// Reads the window's events until `done` holds, for at most 20 seconds (the
// X server and SDL may be slow on a loaded machine).
bool poll_window_until(const std::function<bool()>& done) {
    const Uint32 start = SDL_GetTicks();
    while (!done()) {
        if (SDL_GetTicks() - start > 20000) return false;
        display_window_backend().poll();
        SDL_Delay(5);
    }
    return true;
}

// Compares the window's image with the framebuffer at each framebuffer
// pixel's centre; returns the number of pixels whose colour differs.
int screenshot_mismatches(Display* x, Window w) {
    const framebuffer_view fb = graphics_framebuffer();
    const window_image_rect r = display_window_image_rect();
    EXPECT_GE(r.width, fb.width);
    EXPECT_GE(r.height, fb.height);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, w, &attributes);
    XImage* shot = XGetImage(x, w, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!shot) return -1;
    int wrong = 0;
    for (int y = 0; y < fb.height; ++y)
        for (int xx = 0; xx < fb.width; ++xx) {
            const int sx = r.x + (2 * xx + 1) * r.width / (2 * fb.width);
            const int sy = r.y + (2 * y + 1) * r.height / (2 * fb.height);
            const unsigned long p = XGetPixel(shot, sx, sy) & 0xFFFFFF;
            wrong += p != graphics_palette_rgb(fb.colours, fb.pixels[y * fb.width + xx]);
        }
    // Outside the 4:3 image the window is black.
    if (r.x > 0) wrong += (XGetPixel(shot, 0, attributes.height / 2) & 0xFFFFFF) != 0;
    XDestroyImage(shot);
    return wrong;
}

void draw_test_screen() {
    setcolor(getmaxcolor());
    rectangle(0, 0, getmaxx(), getmaxy());
    for (int c = 0; c <= getmaxcolor(); ++c) {
        setfillstyle(SOLID_FILL, c);
        bar(20 + c * 30, 20, 40 + c * 30, 60);
    }
    setcolor(14);
    setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
    line(0, getmaxy() / 2, getmaxx(), getmaxy() / 2);
    setcolor(12);
    outtextxy(100, 100, "Halverin Tulsk fish counter");
    setcolor(getmaxcolor());
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    line(0, 0, getmaxx(), getmaxy());
}
#endif

TEST_F(WindowDisplay, ScreenshotMatchesTheFramebufferOnEveryAdapter) {
#ifdef VELK_HAVE_X11
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);
    for (const char* video : {"vga", "ega", "cga", "herc"}) {
        open_graphics(video);
        ASSERT_NE(display_window_handle(), nullptr) << video;
        draw_test_screen();
        settle();
        graphics_host_before_key_wait();   // the program waits for a key: presented
        display_window_backend().present();
        XSync(x, False);
        const Window w = x_window_of(display_window_handle());
        ASSERT_NE(w, 0u);
        EXPECT_EQ(screenshot_mismatches(x, w), 0) << video;
        closegraph();
        EXPECT_EQ(display_window_handle(), nullptr);   // the window goes with graphics
    }
    XCloseDisplay(x);
#endif
}

TEST_F(WindowDisplay, TextScreenHidesTheWindowAndGraphicsBringItBack) {
#ifdef VELK_HAVE_X11
    open_graphics("vga");
    settle();
    ASSERT_NE(display_window_handle(), nullptr);
    restorecrtmode();
    EXPECT_TRUE(SDL_GetWindowFlags(display_window_handle()) & SDL_WINDOW_HIDDEN);
    setgraphmode(getgraphmode());
    EXPECT_TRUE(SDL_GetWindowFlags(display_window_handle()) & SDL_WINDOW_SHOWN);
    graphics_set_status_text("printing 2 of 7");
    EXPECT_STREQ(SDL_GetWindowTitle(display_window_handle()), "velk - printing 2 of 7");
    EXPECT_EQ(graphics_framebuffer().pixels[0], 0);   // never drawn into the picture
#endif
}

TEST_F(WindowDisplay, KeysTypedInTheWindowBecomeDosCodes) {
#ifdef VELK_HAVE_X11
    open_graphics("vga");
    settle();
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);
    const Window w = x_window_of(display_window_handle());
    XSetInputFocus(x, w, RevertToParent, CurrentTime);
    XSync(x, False);
    // SDL drops typed text until it has taken the focus, which it does a
    // moment after the server's notice.
    ASSERT_TRUE(poll_window_until([] { return SDL_GetKeyboardFocus() == display_window_handle(); }));
    auto key = [&](KeySym sym, unsigned state, int type) {
        XKeyEvent e{};
        e.display = x;
        e.window = w;
        e.root = DefaultRootWindow(x);
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(x, sym);
        e.state = state;
        e.type = type;
        XSendEvent(x, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
        XSync(x, False);
    };
    auto send = [&](KeySym sym, unsigned state) {
        key(sym, state, KeyPress);
        key(sym, state, KeyRelease);
    };
    send(XK_n, 0);
    send(XK_P, ShiftMask);
    send(XK_Return, 0);
    send(XK_Escape, 0);
    send(XK_Right, 0);
    send(XK_F1, 0);
    int keys[16], n = 0;
    auto take_keys = [&] {
        while (console_key_waiting() && n < 16) keys[n++] = getch();
        return n >= 8;
    };
    EXPECT_TRUE(poll_window_until(take_keys)) << n << " keys";
    for (int i = 0; i < 10; ++i) {   // and nothing more
        display_window_backend().poll();
        SDL_Delay(5);
        take_keys();
    }
    const int expected[] = {'n', 'P', 13, 27, 0, 77, 0, 59};
    ASSERT_EQ(n, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(keys[i], expected[i]) << i;
    EXPECT_FALSE(break_pending());
    key(XK_Control_L, 0, KeyPress);   // held down as a user does
    send(XK_c, ControlMask);
    key(XK_Control_L, ControlMask, KeyRelease);
    EXPECT_TRUE(poll_window_until([] { return break_pending(); }));   // Ctrl-C in the window is a keyboard break
    EXPECT_FALSE(console_key_waiting());
    XCloseDisplay(x);
#endif
}

// The key table, without a display: SDL events as the window would deliver them.
TEST(WindowKeys, SdlEventsBecomeDosCodes) {
    console_reset();
    break_clear();
    auto key = [](SDL_Keycode sym, Uint16 mod) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        display_window_handle_event(e);
    };
    auto text = [](const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
        display_window_handle_event(e);
    };
    text("s");
    text("\xC3\xA9");       // é: not in the basic Latin range, dropped
    key(SDLK_s, 0);          // the key press of a typed character adds nothing
    key(SDLK_BACKSPACE, 0);
    key(SDLK_TAB, 0);
    key(SDLK_KP_ENTER, 0);
    key(SDLK_HOME, 0);
    key(SDLK_PAGEDOWN, 0);
    key(SDLK_DELETE, 0);
    key(SDLK_F10, 0);
    key(SDLK_KP_8, 0);        // keypad without Num Lock: Up
    key(SDLK_KP_8, KMOD_NUM); // with it: the digit comes as text, nothing here
    key(SDLK_p, KMOD_LCTRL);  // Ctrl-P
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    display_window_handle_event(close);   // closing the window: Escape
    const int expected[] = {'s', 8, 9, 13, 0, 71, 0, 81, 0, 83, 0, 68, 0, 72, 16, 27};
    for (int code : expected) {
        ASSERT_TRUE(console_key_waiting());
        EXPECT_EQ(getch(), code);
    }
    EXPECT_FALSE(console_key_waiting());
    key(SDLK_c, KMOD_RCTRL);
    EXPECT_TRUE(break_pending());
    EXPECT_FALSE(console_key_waiting());
    break_clear();
}

}  // namespace
