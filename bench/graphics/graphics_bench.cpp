// Drawing one chart page through the world layer and the framebuffer, against
// cairo drawing the same segments into a memory surface, in the same run;
// and the time to present one frame to the window.
//
//   bench_graphics [repetitions]
//
// A page is the chart's 42 grid lines (33 horizontal in their styles, 9
// dashed vertical) and 1,600 world_lineto calls: four traces of 400 samples
// whose values wander beyond their bands and beyond the window, so that
// segments are clipped, rejected and re-entered. cairo gets the same world
// segments with the same world-to-pixel transform and clip rectangle, one
// stroke per segment as the immediate-mode renderer draws them,
// antialiasing off and 1-pixel lines (its nearest equivalent).
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../bench_report.h"
#include "host/display_window.h"
#include "host/graphics_host.h"
#include "platform/graphics.h"
#include "plot/world.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct segment_point {
    float x, y;
    bool move;   // a world_moveto (start of a trace step) rather than a line
};

// The page's trace points: per channel a moveto to the previous sample and a
// lineto to the new one, as the trace renderer draws each step.
std::vector<segment_point> make_traces() {
    std::vector<segment_point> points;
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0x7FFF);
    };
    const float base[4] = {384, 128, -128, -384};
    float last[4] = {384, 128, -128, -384};
    for (int i = 0; i < 400; ++i) {
        // x from -15 to 435: the ends run past both sides of the window.
        const float x0 = -15.0f + static_cast<float>(i) * 450.0f / 400.0f;
        const float x1 = x0 + 450.0f / 400.0f;
        for (int ch = 0; ch < 4; ++ch) {
            float y = base[ch] + static_cast<float>(next() % 700 - 350);   // beyond the band, sometimes the window
            if (ch == 0 && i % 50 < 5) y = 900;                             // above the window
            if (ch == 3 && i % 70 < 4) y = -950;                            // below it
            points.push_back({x0, last[ch], true});
            points.push_back({x1, y, false});
            last[ch] = y;
        }
    }
    return points;
}

void velk_page(const std::vector<segment_point>& traces) {
    cleardevice();
    setcolor(15);
    rectangle(0, 0, getmaxx(), getmaxy());
    for (int k = 0; k <= 32; ++k) {
        const float y = static_cast<float>(-512 + 32 * k);
        setcolor(k % 8 == 0 ? 14 : 9);
        setlinestyle(k % 8 == 0 ? SOLID_LINE : (k + 4) % 8 == 0 ? CENTER_LINE : DOTTED_LINE, 0, NORM_WIDTH);
        world_moveto(0, y);
        world_lineto(400, y);
    }
    setlinestyle(DASHED_LINE, 0, NORM_WIDTH);
    for (int x = 0; x <= 400; x += 50) {
        world_moveto(static_cast<float>(x), -512);
        world_lineto(static_cast<float>(x), 512);
    }
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    setcolor(15);
    for (const segment_point& p : traces) {
        if (p.move)
            world_moveto(p.x, p.y);
        else
            world_lineto(p.x, p.y);
    }
}

struct cairo_peer {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

void set_dash(cairo_t* cr, unsigned pattern) {
    // The 16-bit pattern as on/off runs in pixels.
    double runs[16];
    int n = 0, bit = 15;
    while (bit >= 0) {
        const bool on = (pattern >> bit) & 1;
        int len = 0;
        while (bit >= 0 && (((pattern >> bit) & 1) != 0) == on) ++len, --bit;
        if (n == 0 && !on) runs[n++] = 0;
        runs[n++] = len;
    }
    if (n % 2) runs[n++] = 0;
    cairo_set_dash(cr, runs, pattern == 0xFFFF ? 0 : n, 0);
}

void cairo_page(cairo_peer& peer, const std::vector<segment_point>& traces) {
    cairo_t* cr = peer.cr;
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0.5, 0.5, 639, 479);
    cairo_stroke(cr);
    // World to pixels: x from -20..420 over 0..639, y from -682..682 over 479..0.
    const double sx = 639.0 / 440.0, sy = -479.0 / 1364.0;
    auto px = [&](float x) { return (x + 20.0) * sx + 0.5; };
    auto py = [&](float y) { return (y + 682.0) * sy + 479.0 + 0.5; };
    cairo_rectangle(cr, 0, 0, 640, 480);   // the world window is the whole screen
    cairo_clip(cr);
    for (int k = 0; k <= 32; ++k) {
        const float y = static_cast<float>(-512 + 32 * k);
        if (k % 8 == 0) cairo_set_source_rgb(cr, 1, 1, 0.33);
        else cairo_set_source_rgb(cr, 0.33, 0.33, 1);
        set_dash(cr, k % 8 == 0 ? 0xFFFF : (k + 4) % 8 == 0 ? 0xFC78 : 0xCCCC);
        cairo_move_to(cr, px(0), py(y));
        cairo_line_to(cr, px(400), py(y));
        cairo_stroke(cr);
    }
    set_dash(cr, 0xF8F8);
    for (int x = 0; x <= 400; x += 50) {
        cairo_move_to(cr, px(static_cast<float>(x)), py(-512));
        cairo_line_to(cr, px(static_cast<float>(x)), py(512));
        cairo_stroke(cr);
    }
    set_dash(cr, 0xFFFF);
    cairo_set_source_rgb(cr, 1, 1, 1);
    float cx = 0, cy = 0;
    for (const segment_point& p : traces) {
        if (!p.move) {
            cairo_move_to(cr, px(cx), py(cy));
            cairo_line_to(cr, px(p.x), py(p.y));
            cairo_stroke(cr);
        }
        cx = p.x, cy = p.y;
    }
    cairo_restore(cr);
    cairo_surface_flush(peer.surface);
}

template <typename F>
double median_us(int repetitions, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        auto t0 = clock_type::now();
        f();
        auto t1 = clock_type::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A display for the present timing: the session's own, or an Xvfb started here.
pid_t start_xvfb() {
    if (std::getenv("DISPLAY") || access("/usr/bin/Xvfb", X_OK) != 0) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1), dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[16] = {':'};
    std::size_t n = 1;
    while (n + 1 < sizeof buf && read(fds[0], buf + n, 1) == 1 && buf[n] != '\n') ++n;
    close(fds[0]);
    buf[n] = '\0';
    if (n > 1) setenv("DISPLAY", buf, 1);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::vector<segment_point> traces = make_traces();
    std::printf("graphics benchmark: one chart page = 42 grid lines + %zu world_lineto, %d repetitions\n",
                traces.size() / 2, repetitions);

    graphics_set_adapter("vga");
    std::int16_t l, t, r, b;
    world_init_graphics(l, t, r, b);
    world_set_window(-20, 420, -682, 682);
    const double velk_us = median_us(repetitions, [&] { velk_page(traces); });

    cairo_peer peer;
    peer.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480);
    peer.cr = cairo_create(peer.surface);
    cairo_set_antialias(peer.cr, CAIRO_ANTIALIAS_NONE);
    const double cairo_us = median_us(repetitions, [&] { cairo_page(peer, traces); });
    cairo_destroy(peer.cr);
    cairo_surface_destroy(peer.surface);

    std::printf("  velk framebuffer page:  median %9.1f us\n", velk_us);
    std::printf("  cairo image surface:    median %9.1f us\n", cairo_us);
    std::printf("  ratio cairo / velk:     %9.2f  (goal >= 1.00: %s)\n", cairo_us / velk_us,
                cairo_us >= velk_us ? "met" : "NOT met");
    bench_goal_row("graphics", "a chart page drawn vs cairo on an image surface (medians; cairo / velk)",
                   bench_figure("%.1f us", velk_us), bench_figure("%.1f us", cairo_us),
                   bench_figure("%.2f", cairo_us / velk_us), ">= 1.00 x", cairo_us >= velk_us);

    pid_t xvfb = start_xvfb();
    graphics_host_start("window", nullptr);
    if (std::string(graphics_host_display_name()) == "window") {
        closegraph();
        int driver = DETECT, mode = 0;
        initgraph(&driver, &mode, "");   // opens the window
        world_set_window(-20, 420, -682, 682);
        velk_page(traces);
        for (int i = 0; i < 20; ++i) display_window_backend().poll();
        const window_image_rect rect = display_window_image_rect();
        const double present_us = median_us(std::min(repetitions, 200), [] { display_window_backend().present(); });
        std::printf("  present one frame:      median %9.1f us  (%dx%d image in the window, goal <= 2000 us: %s)\n",
                    present_us, rect.width, rect.height, present_us <= 2000 ? "met" : "NOT met");
        bench_goal_row("graphics", "one frame presented to the window (median)", bench_figure("%.1f us", present_us), "",
                       "", "<= 2000 us", present_us <= 2000);
        closegraph();
    } else {
        std::printf("  present one frame:      skipped (no display for a window)\n");
    }
    graphics_host_stop();
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
