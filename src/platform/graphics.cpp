// Graphics stand-in: driver registration, mode start and switches, the
// state queries, the palette and the display hooks. Drawing, text and image
// capture live in graphics_draw.cpp, graphics_text.cpp, graphics_image.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/graphics.h"
#include "platform/graphics_state.h"

graphics_record graphics;

// The drivers are part of the program; their "far" images are only tokens
// that registerfarbgidriver recognises.
const char herc_driver_far[] = "HERC";
const char cga_driver_far[] = "CGA";
const char egavga_driver_far[] = "EGAVGA";

namespace {

struct mode_entry {
    const char* video;   // the adapter's name
    int driver;
    int mode;
    int width, height, colours;
};

constexpr mode_entry mode_table[] = {
    {"vga", VGA, VGAHI, 640, 480, 16},
    {"ega", EGA, EGAHI, 640, 350, 16},
    {"cga", CGA, CGAHI, 640, 200, 2},
    {"mcga", MCGA, MCGAHI, 640, 480, 2},
    {"herc", HERCMONO, HERCMONOHI, 720, 348, 2},
};

// The machine's adapter: what automatic detection finds. A setting of the
// machine, not of a run, so graphics_reset leaves it.
const mode_entry* machine_adapter = &mode_table[0];

const mode_entry* detected_adapter() { return machine_adapter; }

const mode_entry* entry_for_driver(int driver) {
    for (const mode_entry& m : mode_table)
        if (m.driver == driver) return &m;
    return nullptr;
}

void notify_screen() {
    if (graphics.hooks.screen_changed) graphics.hooks.screen_changed();
}

// What entering a mode does (BGI's graphdefaults plus the clear): colour at
// the maximum, solid thin lines, solid fill in the maximum colour, default
// font horizontal size 1, left/top justification, pen at the origin.
void enter_mode() {
    graphics.colour = graphics.colours - 1;
    graphics.line_style = SOLID_LINE;
    graphics.line_pattern = 0xFFFF;
    graphics.thickness = NORM_WIDTH;
    graphics.fill_pattern = SOLID_FILL;
    graphics.fill_colour = graphics.colours - 1;
    graphics.text_direction = HORIZ_DIR;
    graphics.text_size = 1;
    graphics.justify_h = LEFT_TEXT;
    graphics.justify_v = TOP_TEXT;
    graphics.pen_x = 0;
    graphics.pen_y = 0;
    std::memset(graphics.pixels, 0, sizeof graphics.pixels);
    graphics_clear_marks();
    ++graphics.generation;
}

}  // namespace

void graphics_set_adapter(const char* video) {
    machine_adapter = &mode_table[0];
    if (!video || !*video) return;
    for (const mode_entry& m : mode_table) {
        bool same = std::strlen(video) == std::strlen(m.video);
        for (std::size_t i = 0; same && video[i]; ++i)
            same = (video[i] | 0x20) == m.video[i];
        if (same) machine_adapter = &m;
    }
}

void graphics_touched() {
    ++graphics.generation;
    if (graphics.hooks.drawn) graphics.hooks.drawn();
}

int registerfarbgidriver(const void* driver) {
    int slot = -1, number = grInvalidDriver;
    if (driver == herc_driver_far) slot = 0, number = HERCMONO;
    if (driver == cga_driver_far) slot = 1, number = CGA;
    if (driver == egavga_driver_far) slot = 2, number = EGA;
    if (slot < 0) {
        graphics.result = grInvalidDriver;
        return grInvalidDriver;
    }
    graphics.registered[slot] = true;
    return number;
}

void initgraph(int* driver, int* mode, const char* /*path: drivers are built in*/) {
    const mode_entry* m = nullptr;
    int wanted = driver ? *driver : DETECT;
    if (wanted == DETECT) {
        m = detected_adapter();
    } else {
        m = entry_for_driver(wanted);
        if (!m) {
            graphics.result = grInvalidDriver;
            if (driver) *driver = grInvalidDriver;
            return;
        }
        if (mode && *mode != m->mode) {
            graphics.result = grInvalidMode;
            if (driver) *driver = grInvalidMode;
            return;
        }
    }
    graphics.driver = m->driver;
    graphics.mode = m->mode;
    graphics.width = m->width;
    graphics.height = m->height;
    graphics.colours = m->colours;
    graphics.open = true;
    graphics.shown = true;
    graphics.result = grOk;
    enter_mode();
    if (driver) *driver = m->driver;
    if (mode) *mode = m->mode;
    notify_screen();
}

int graphresult() {
    int r = graphics.result;
    graphics.result = grOk;
    return r;
}

void getviewsettings(viewporttype* view) {
    if (!view) return;
    // The viewport is always the whole screen: nothing changes it.
    view->left = 0;
    view->top = 0;
    view->right = graphics.open ? graphics.width - 1 : 0;
    view->bottom = graphics.open ? graphics.height - 1 : 0;
    view->clip = 1;
}

int getmaxcolor() { return graphics.open ? graphics.colours - 1 : 0; }
int getmaxx() { return graphics.open ? graphics.width - 1 : 0; }
int getmaxy() { return graphics.open ? graphics.height - 1 : 0; }
int getgraphmode() {
    if (!graphics.open) {
        graphics.result = grNoInitGraph;
        return grNoInitGraph;
    }
    return graphics.mode;
}

void setgraphmode(int mode) {
    if (!graphics.open) {
        graphics.result = grNoInitGraph;
        return;
    }
    if (mode != graphics.mode) {
        graphics.result = grInvalidMode;
        return;
    }
    graphics.shown = true;
    enter_mode();
    notify_screen();
}

void restorecrtmode() {
    if (!graphics.open || !graphics.shown) return;
    graphics.shown = false;
    notify_screen();
}

void closegraph() {
    if (!graphics.open) return;
    graphics.open = false;
    graphics.shown = false;
    notify_screen();
}

bool graphics_is_open() { return graphics.open; }
bool graphics_is_shown() { return graphics.open && graphics.shown; }

framebuffer_view graphics_framebuffer() {
    framebuffer_view v;
    if (!graphics.open) return v;
    v.width = graphics.width;
    v.height = graphics.height;
    v.colours = graphics.colours;
    v.pixels = graphics.pixels;
    v.generation = graphics.generation;
    return v;
}

std::uint32_t graphics_palette_rgb(int colours, int index) {
    // The EGA/VGA default palette: the CGA colours at 0xAA intensity, bit 3
    // adding 0x55 to each gun, and colour 6 brown (green halved).
    static constexpr std::uint32_t ega[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
    };
    if (colours == 2) return (index & 1) ? 0xFFFFFF : 0x000000;
    return ega[index & 15];
}

void graphics_set_status_text(const char* text) {
    std::snprintf(graphics.status, sizeof graphics.status, "%s", text ? text : "");
    if (graphics.hooks.status_changed) graphics.hooks.status_changed();
}

const char* graphics_status_text() { return graphics.status; }

void graphics_set_display_hooks(const graphics_display_hooks& hooks) { graphics.hooks = hooks; }

void graphics_reset() {
    graphics_display_hooks hooks = graphics.hooks;
    bool was_open = graphics.open;
    graphics.open = false;
    graphics.shown = false;
    graphics.registered[0] = graphics.registered[1] = graphics.registered[2] = false;
    graphics.result = grOk;
    graphics.driver = graphics.mode = 0;
    graphics.width = graphics.height = graphics.colours = 0;
    graphics.status[0] = '\0';
    graphics_clear_marks();
    ++graphics.generation;
    graphics.hooks = hooks;
    if (was_open) notify_screen();
}
