// The graphics host: picks the display for the graphics screen (VELK_DISPLAY,
// or with auto the first that works as display_choice.h orders them: an SDL
// window on a desktop or through KMS/DRM, sixel graphics when the terminal
// answers the attribute query with 4, else the text rendition), connects it to the graphics stand-in's hooks and to the
// terminal adapter's wait, and takes the snapshots of VELK_SNAPSHOT_DIR.
//
// Presenting: when the program waits for a key with graphics shown (then
// also the snapshot), during its other waits when the screen changed, and
// while it draws at most once per the display's interval; never per line.
//
// Thread: the program thread only.
#pragma once

// Which display was picked: "window", "sixel", "text" or "none". Left to
// itself on a terminal, the choice between sixel and text is made when the
// graphics screen first comes up (the terminal is asked then), and reads
// "text" until that moment.
const char* graphics_host_display_name();

// Picks the display named by `display` (as VELK_DISPLAY: nullptr, "" or
// "auto" for the first that works), sets the snapshot folder and installs the hooks.
// host_graphics_init calls it with the environment's values; tests call it
// directly. Safe to call again (the previous display is shut first).
void graphics_host_start(const char* display, const char* snapshot_folder);
void graphics_host_stop();
// The same with a display of the caller's (tests count its calls).
struct display_backend;
void graphics_host_start_with(const display_backend& display, const char* snapshot_folder);

// What the hooks do, for tests: present now if the screen changed since the
// last present, and the key-wait action (present, then snapshot).
void graphics_host_present();
void graphics_host_before_key_wait();

// The clock that times presents, in milliseconds; tests replace it to draw
// for a given time. Kept across starts; nullptr: the monotonic clock.
struct graphics_host_clock {
    long (*now_ms)() = nullptr;
};
void graphics_host_set_clock(const graphics_host_clock& clock);
