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
#include "host/font8x16.h"
#include "platform/console.h"
#include "platform/console_state.h"
#include "platform/keyboard_break.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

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
        if (n == 0) {
            // It ended without a display: reaped, so that another may start.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return false;
        }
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
        // Servers started side by side by parallel tests may both try the
        // same free display number, and the loser ends: it is started again.
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) started = server.start(xvfb);
        ASSERT_TRUE(started) << "Xvfb did not start";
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
// One key event sent to the window as the X server would deliver it.
void send_key_event(Display* x, Window w, KeySym sym, unsigned state, int type) {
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
}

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
        EXPECT_NE(display_window_handle(), nullptr);   // the window stays, on the text screen
    }
    XCloseDisplay(x);
#endif
}

// Compares the window's image with the console's cells: each pixel of each
// cell's 8x16 glyph in its colour or the cell's background, the cursor's
// two bottom rows in its cell's colour.
int text_screenshot_mismatches(Display* x, Window w) {
    const window_image_rect r = display_window_image_rect();
    XWindowAttributes attributes;
    XGetWindowAttributes(x, w, &attributes);
    XImage* shot = XGetImage(x, w, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!shot) return -1;
    int wrong = 0;
    for (int row = 0; row < screen_rows; ++row)
        for (int column = 0; column < screen_columns; ++column) {
            const text_cell& cell = console.cells[row][column];
            for (int gy = 0; gy < 16; ++gy)
                for (int gx = 0; gx < 8; ++gx) {
                    bool lit = font8x16[cell.ch][gy] & (0x80 >> gx);
                    if (row == console.cursor_y - 1 && column == console.cursor_x - 1 && gy >= 14) lit = true;
                    const int colour = lit ? cell.attr & 15 : (cell.attr >> 4) & 7;
                    const int px = column * 8 + gx, py = row * 16 + gy;
                    const int sx = r.x + (2 * px + 1) * r.width / (2 * 640), sy = r.y + (2 * py + 1) * r.height / (2 * 400);
                    wrong += (XGetPixel(shot, sx, sy) & 0xFFFFFF) != graphics_palette_rgb(16, colour);
                }
        }
    XDestroyImage(shot);
    return wrong;
}

// The text screen in the window: the console's cells before graphics ever
// come up, and again after them (the item number question of the browser
// is asked there); the window never goes away.
TEST_F(WindowDisplay, TextScreenShowsInTheWindowBeforeAndAfterGraphics) {
#ifdef VELK_HAVE_X11
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);
    textattr(0x1E);
    cputs("Fish counter data logger");
    textattr(0x07);
    gotoxy(5, 12);
    cputs("3 - Plot data from a log file");
    gotoxy(5, 22);
    textattr(0x0F);
    cputs("Enter a number: ");
    display_window_backend().poll();   // the program's first wait opens the window
    ASSERT_NE(display_window_handle(), nullptr);
    settle();
    display_window_backend().poll();
    display_window_backend().present();
    XSync(x, False);
    Window w = x_window_of(display_window_handle());
    EXPECT_EQ(text_screenshot_mismatches(x, w), 0);

    open_graphics("vga");
    ASSERT_NE(display_window_handle(), nullptr);
    restorecrtmode();
    EXPECT_TRUE(SDL_GetWindowFlags(display_window_handle()) & SDL_WINDOW_SHOWN);
    textattr(0x07);
    cprintf("\r\nEnter the item number (1 - 12): ");
    display_window_backend().poll();
    settle();
    display_window_backend().present();
    XSync(x, False);
    EXPECT_EQ(text_screenshot_mismatches(x, w), 0);
    setgraphmode(getgraphmode());
    EXPECT_TRUE(SDL_GetWindowFlags(display_window_handle()) & SDL_WINDOW_SHOWN);
    XCloseDisplay(x);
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
    auto send = [&](KeySym sym, unsigned state) {
        send_key_event(x, w, sym, state, KeyPress);
        send_key_event(x, w, sym, state, KeyRelease);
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
    send_key_event(x, w, XK_Control_L, 0, KeyPress);   // held down as a user does
    send(XK_c, ControlMask);
    send_key_event(x, w, XK_Control_L, ControlMask, KeyRelease);
    EXPECT_TRUE(poll_window_until([] { return break_pending(); }));   // Ctrl-C in the window is a keyboard break
    EXPECT_FALSE(console_key_waiting());
    XCloseDisplay(x);
#endif
}

#ifdef VELK_HAVE_X11
// The top-level window whose title begins with "velk", or 0.
Window find_velk_window(Display* x) {
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XTextProperty name{};
        if (XGetWMName(x, children[i], &name) && name.value) {
            if (std::strncmp(reinterpret_cast<const char*>(name.value), "velk", 4) == 0) found = children[i];
            XFree(name.value);
        }
    }
    if (children) XFree(children);
    return found;
}

void type_into(Display* x, Window w, const std::vector<KeySym>& keys) {
    for (KeySym sym : keys)
        for (int type : {KeyPress, KeyRelease}) send_key_event(x, w, sym, 0, type);
}

// Pixels of the window other than black: the text screen shows there.
long lit_pixels(Display* x, Window w) {
    XWindowAttributes attributes;
    XGetWindowAttributes(x, w, &attributes);
    XImage* shot = XGetImage(x, w, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!shot) return -1;
    long lit = 0;
    for (int y = 0; y < attributes.height; y += 2)
        for (int xx = 0; xx < attributes.width; xx += 2) lit += (XGetPixel(shot, xx, y) & 0xFFFFFF) != 0;
    XDestroyImage(shot);
    return lit;
}
#endif

// The built velk with its window on Xvfb: the menu shows in the window at
// once, keys typed into it choose at the menu, name the log, and answer
// the item number question, which the window shows instead of vanishing.
TEST_F(WindowDisplay, VelkIsUsedThroughItsWindowAlone) {
#ifdef VELK_HAVE_X11
    graphics_host_stop();
    scratch_dir dir;
    const std::string bin = VELK_BUILD_DIR;
    ASSERT_EQ(std::system((bin + "/velk-sim --quiet --file sim.log --items 12 --seed 5").c_str()), 0);
    std::filesystem::create_directory("snaps");
    pty_session s({bin + "/velk"},
                  {"DISPLAY=" + server.display, "SDL_VIDEODRIVER=x11", "VELK_DISPLAY=auto", "VELK_COM1=/nonexistent/tty",
                   "VELK_LPT1=/dev/null", "VELK_SNAPSHOT_DIR=" + dir.path.string() + "/snaps"},
                  dir.path.string());
    ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);
    Window w = 0;
    ASSERT_TRUE(s.wait_for([&] { return (w = find_velk_window(x)) != 0; })) << "no velk window";
    EXPECT_TRUE(s.wait_for([&] { return lit_pixels(x, w) > 1000; })) << "the menu is not in the window";
    type_into(x, w, {XK_3});
    ASSERT_TRUE(s.wait_for_text("Enter name of log file:")) << s.screen_text();
    type_into(x, w, {XK_s, XK_i, XK_m, XK_period, XK_l, XK_o, XK_g, XK_Return});
    ASSERT_TRUE(s.wait_for_text("Press any key to continue")) << s.screen_text();
    type_into(x, w, {XK_space});
    ASSERT_TRUE(wait_for_file(s, "snaps/0001.png"));
    type_into(x, w, {XK_s});
    ASSERT_TRUE(s.wait_for_text("Enter the item number (1 - 12)")) << s.screen_text();
    XWindowAttributes attributes;
    XGetWindowAttributes(x, w, &attributes);
    EXPECT_EQ(attributes.map_state, IsViewable);   // the window stays, with the question
    EXPECT_GT(lit_pixels(x, w), 100);
    type_into(x, w, {XK_5, XK_Return});
    ASSERT_TRUE(wait_for_file(s, "snaps/0002.png"));
    type_into(x, w, {XK_Escape});
    ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
    type_into(x, w, {XK_8});
    ASSERT_TRUE(s.wait_for_text("(Y/N)"));
    type_into(x, w, {XK_y});
    EXPECT_EQ(s.wait_exit(), 0);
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
