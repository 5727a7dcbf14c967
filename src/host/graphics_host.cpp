// Graphics host: display choice and the glue between the graphics stand-in,
// the terminal adapter's wait and the snapshots.
#include "host/graphics_host.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/display.h"
#include "host/display_choice.h"
#include "host/display_sixel.h"
#include "host/display_text.h"
#include "host/display_window.h"
#include "host/host_init.h"
#include "host/snapshot.h"
#include "host/terminal.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/program_exit.h"

namespace {

// How long the terminal gets to answer the attribute query. Terminals answer
// at once; one that ignores the query costs this once at start-up.
constexpr int sixel_query_ms = 300;

const display_backend no_display{};

struct graphics_host_record {
    const display_backend* display = &no_display;
    bool started = false;
    bool shown = false;
    long last_present_ms = 0;
    bool presented = false;
    unsigned long presented_generation = 0;
    console_host previous_host{};   // the terminal adapter's, which we chain
    bool ask_terminal = false;      // sixel or text: decided at the first showing
    bool exit_action_registered = false;
};

graphics_host_record ghost;
graphics_host_clock clock_hooks;

long now_ms() {
    if (clock_hooks.now_ms) return clock_hooks.now_ms();
    timespec ts{};
    // The coarse clock costs a few nanoseconds: drawing asks it per operation.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void present_now() {
    if (!ghost.shown || !ghost.display->present) return;
    ghost.display->present();
    ghost.last_present_ms = now_ms();
    ghost.presented = true;
    ghost.presented_generation = graphics_framebuffer().generation;
}

bool changed_since_present() {
    return !ghost.presented || graphics_framebuffer().generation != ghost.presented_generation;
}

bool covers_terminal() {
    // A window leaves the terminal's text screen in view; the terminal
    // displays draw over it.
    return ghost.shown && ghost.display != &display_window_backend() && ghost.display != &no_display;
}

void poll_events() {
    if (ghost.display->poll) ghost.display->poll();
    // Drawing that ended within the last interval shows now that the
    // program waits (a pause, a serial read), not only at the next key wait.
    if (ghost.shown && changed_since_present() &&
        now_ms() - ghost.last_present_ms >= ghost.display->present_interval_ms)
        present_now();
}

void register_terminal_hooks() {
    display_hooks hooks;
    hooks.poll_events = poll_events;
    // While shown, the wait wakes often enough to read the window's events,
    // or on a terminal display to show drawing that ended just after the
    // last present (poll_events presents it only when the screen changed).
    // A display with events of its own (the window, also on the text
    // screen) is polled all the time.
    hooks.max_wait_ms = -1;
    if (ghost.display->poll_interval_ms >= 0)
        hooks.max_wait_ms = ghost.display->poll_interval_ms;
    else if (ghost.shown && ghost.display->present)
        hooks.max_wait_ms = ghost.display->present_interval_ms;
    hooks.present = present_now;
    hooks.showing = covers_terminal;
    terminal_set_display_hooks(hooks);
}

void on_screen_changed() {
    const bool shown = graphics_is_shown();
    if (shown && !ghost.shown) {
        if (ghost.ask_terminal) {
            ghost.ask_terminal = false;
            if (sixel_terminal_supported(sixel_query_ms)) ghost.display = &display_sixel_backend();
        }
        ghost.shown = true;
        ghost.presented = false;
        if (ghost.display->show) ghost.display->show();
        ghost.last_present_ms = now_ms();
        ghost.presented = true;
        ghost.presented_generation = graphics_framebuffer().generation;
    } else if (!shown && ghost.shown) {
        ghost.shown = false;
        if (ghost.display->hide) ghost.display->hide(!graphics_is_open());
    } else if (shown) {
        present_now();   // the mode entered again: a cleared screen
    }
    register_terminal_hooks();
}

void on_drawn() {
    if (!ghost.shown || now_ms() - ghost.last_present_ms < ghost.display->present_interval_ms) return;
    present_now();
    // A long drawing without waits still answers the window system (a
    // window that reads no events is marked as hung); keys go to the queue.
    if (ghost.display->poll) ghost.display->poll();
}

void on_status_changed() {
    if (ghost.display->status_changed && (ghost.shown || ghost.display == &display_window_backend()))
        ghost.display->status_changed();
}

void chained_before_key_wait() { graphics_host_before_key_wait(); }

const display_backend* pick(const char* wanted) {
    const bool any = !wanted || !*wanted || std::strcmp(wanted, "auto") == 0;
    if (!any && std::strcmp(wanted, "none") == 0) return &no_display;
    if (any) {
        const display_choice choice = choose_display(display_place_now());
        if (choice.window != window_route::none && display_window_available(choice.window))
            return &display_window_backend();
    } else if (std::strcmp(wanted, "window") == 0 && display_window_available()) {
        return &display_window_backend();
    }
    if (!any && std::strcmp(wanted, "sixel") == 0 && terminal_active()) return &display_sixel_backend();
    if (!any && std::strcmp(wanted, "text") == 0 && terminal_active()) return &display_text_backend();
    // Unknown names and a display that cannot work fall back to the first
    // that does. Whether the terminal takes sixels is asked when graphics
    // first come up, so that start-up never waits for the answer.
    if (terminal_active()) {
        ghost.ask_terminal = true;
        return &display_text_backend();
    }
    return &no_display;
}

void shutdown_action() { graphics_host_stop(); }

}  // namespace

const char* graphics_host_display_name() { return ghost.display->name; }

namespace {

// `fixed` is the caller's display, else the one `wanted` names is picked.
void start_with(const display_backend* fixed, const char* wanted, const char* snapshot_folder) {
    if (ghost.started) graphics_host_stop();
    const bool registered = ghost.exit_action_registered;
    ghost = graphics_host_record{};
    ghost.exit_action_registered = registered;
    ghost.display = fixed ? fixed : pick(wanted);
    snapshot_configure(snapshot_folder);

    graphics_display_hooks hooks;
    hooks.screen_changed = on_screen_changed;
    hooks.drawn = on_drawn;
    hooks.status_changed = on_status_changed;
    graphics_set_display_hooks(hooks);

    ghost.previous_host = console_get_host();
    console_host host = ghost.previous_host;
    host.before_key_wait = chained_before_key_wait;
    console_set_host(host);
    register_terminal_hooks();
    ghost.started = true;
    if (graphics_is_shown()) on_screen_changed();
}

}  // namespace

void graphics_host_start(const char* display, const char* snapshot_folder) {
    start_with(nullptr, display, snapshot_folder);
}

void graphics_host_start_with(const display_backend& display, const char* snapshot_folder) {
    start_with(&display, nullptr, snapshot_folder);
}

void graphics_host_stop() {
    if (!ghost.started) return;
    ghost.started = false;
    if (ghost.shown && ghost.display->hide) ghost.display->hide(true);
    ghost.shown = false;
    graphics_set_display_hooks(graphics_display_hooks{});
    terminal_set_display_hooks(display_hooks{});
    console_host host = console_get_host();
    if (host.before_key_wait == chained_before_key_wait) {
        host.before_key_wait = ghost.previous_host.before_key_wait;
        console_set_host(host);
    }
    display_window_shutdown();
    ghost.display = &no_display;
}

void graphics_host_present() {
    if (changed_since_present()) present_now();
}

void graphics_host_set_clock(const graphics_host_clock& clock) { clock_hooks = clock; }

void graphics_host_before_key_wait() {
    if (ghost.previous_host.before_key_wait) ghost.previous_host.before_key_wait();
    if (!ghost.shown) return;
    graphics_host_present();
    snapshot_take();
}

void host_graphics_init() {
    graphics_host_start(std::getenv("VELK_DISPLAY"), std::getenv("VELK_SNAPSHOT_DIR"));
    if (!ghost.exit_action_registered) {
        at_program_exit(shutdown_action);
        ghost.exit_action_registered = true;
    }
}
