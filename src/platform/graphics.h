// Graphics library stand-in: BGI-shaped operations over a palette-indexed
// framebuffer. Modes: VGA 640x480x16 (default), EGA 640x350x16,
// CGA 640x200x2, MCGA 640x480x2, Hercules 720x348x2; automatic detection
// picks the adapter named by VELK_VIDEO.
//
// Coordinates are pixels, column 0 at the left, row 0 at the top; colour 0
// is the background. Display adapters (host/) show the framebuffer while
// graphics are open.
//
// Thread: the program thread only.
#pragma once

#include <cstdint>

enum graphics_drivers { DETECT = 0, CGA = 1, MCGA = 2, EGA = 3, EGA64 = 4, EGAMONO = 5, HERCMONO = 7, VGA = 9 };
enum graphics_errors {
    grOk = 0, grNoInitGraph = -1, grNotDetected = -2, grInvalidDriver = -4,
    grFontNotFound = -8, grInvalidMode = -10, grError = -11
};
// The one mode of each driver that the adapters offer (the driver's best).
enum graphics_modes { CGAHI = 4, MCGAHI = 5, EGAHI = 1, HERCMONOHI = 0, VGAHI = 2 };
enum line_styles { SOLID_LINE = 0, DOTTED_LINE = 1, CENTER_LINE = 2, DASHED_LINE = 3, USERBIT_LINE = 4 };
enum line_widths { NORM_WIDTH = 1, THICK_WIDTH = 3 };
enum fill_patterns { EMPTY_FILL = 0, SOLID_FILL = 1 };
enum font_names { DEFAULT_FONT = 0 };
enum text_directions { HORIZ_DIR = 0, VERT_DIR = 1 };
enum text_justifications { LEFT_TEXT = 0, CENTER_TEXT = 1, RIGHT_TEXT = 2, BOTTOM_TEXT = 0, TOP_TEXT = 2 };

struct viewporttype {
    int left, top, right, bottom;
    int clip;
};

// The drivers that are part of the program, to hand to registerfarbgidriver.
extern const char herc_driver_far[];
extern const char cga_driver_far[];
extern const char egavga_driver_far[];

int registerfarbgidriver(const void* driver);   // driver number, < 0 on failure
void initgraph(int* driver, int* mode, const char* path);
int graphresult();
void getviewsettings(viewporttype* view);
int getmaxcolor();
int getmaxx();
int getmaxy();
int getgraphmode();
void setgraphmode(int mode);
void restorecrtmode();
void closegraph();
void cleardevice();
void moveto(int x, int y);
void moverel(int dx, int dy);
void lineto(int x, int y);
void line(int x1, int y1, int x2, int y2);
int getx();
int gety();
void rectangle(int left, int top, int right, int bottom);
void bar(int left, int top, int right, int bottom);
void setcolor(int colour);
int getcolor();
void setlinestyle(int style, unsigned pattern, int thickness);
void setfillstyle(int pattern, int colour);
void settextstyle(int font, int direction, int size);
void settextjustify(int horizontal, int vertical);
int textwidth(const char* text);
int textheight(const char* text);
void outtext(const char* text);
void outtextxy(int x, int y, const char* text);
unsigned getpixel(int x, int y);
void putpixel(int x, int y, int colour);
unsigned imagesize(int left, int top, int right, int bottom);
void getimage(int left, int top, int right, int bottom, void* buffer);

// Beyond the BGI set, for displays, snapshots and tests.
bool graphics_is_open();      // initgraph done, closegraph not yet
bool graphics_is_shown();     // open and not in restorecrtmode
struct framebuffer_view {
    int width = 0, height = 0, colours = 0;   // colours: 2 or 16
    const std::uint8_t* pixels = nullptr;     // width * height palette indices
    unsigned long generation = 0;             // changes whenever a pixel may have
};
framebuffer_view graphics_framebuffer();

// The colour a palette index stands for on a mode of `colours` colours
// (16: the EGA/VGA default palette; 2: black and white), as 0xRRGGBB.
std::uint32_t graphics_palette_rgb(int colours, int index);

// A line of progress shown outside the framebuffer: the window title, or a
// line below the image on a terminal display. Never drawn into the pixels.
// The text is copied (at most 127 bytes); nullptr or "" clears it.
void graphics_set_status_text(const char* text);
const char* graphics_status_text();

// What the host display is told. Every hook may be null. The platform calls
// them on the program thread:
//   screen_changed: graphics opened, closed, restorecrtmode, setgraphmode
//                   (read graphics_is_shown to know which);
//   drawn:          after each drawing operation (the host throttles);
//   status_changed: graphics_set_status_text was called.
struct graphics_display_hooks {
    void (*screen_changed)() = nullptr;
    void (*drawn)() = nullptr;
    void (*status_changed)() = nullptr;
};
void graphics_set_display_hooks(const graphics_display_hooks& hooks);

// Back to the program-start state: graphics closed, drivers unregistered,
// status text empty. The display hooks stay installed (tests).
void graphics_reset();
