// What every graphics display offers the graphics host (graphics_host.cpp),
// which picks one at start-up and drives it from the graphics stand-in's
// hooks and the terminal adapter's wait.
//
// Thread: the program thread only.
#pragma once

struct display_backend {
    const char* name = "none";
    // The graphics screen comes up (initgraph, setgraphmode) or goes
    // (restorecrtmode: closing false; closegraph: closing true).
    void (*show)() = nullptr;
    void (*hide)(bool closing) = nullptr;
    // Shows the framebuffer as it stands, with the status text.
    void (*present)() = nullptr;
    // Moves input events into the key queue without blocking (the window).
    void (*poll)() = nullptr;
    // The status text changed while the screen is shown.
    void (*status_changed)() = nullptr;
    // Longest time the program's wait may block while shown, so that poll
    // runs often enough; -1 when the display has no events of its own.
    int poll_interval_ms = -1;
    // Least time between two presents while the program draws.
    int present_interval_ms = 50;
};
