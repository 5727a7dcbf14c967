// Graphics library stand-in: BGI-shaped operations over a palette-indexed
// framebuffer. Modes: VGA 640x480x16 (default), EGA 640x350x16,
// CGA 640x200x2, MCGA 640x480x2, Hercules 720x348x2; automatic detection
// finds the adapter that graphics_set_adapter named.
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

// A driver of the program (one of the three above) becomes usable: its
// driver number, or grInvalidDriver for anything else. initgraph does not
// require it (the drivers are built in); world_init_graphics registers all.
int registerfarbgidriver(const void* driver);
// The adapter that automatic detection finds, as the machine has it: "vga",
// "ega", "cga", "mcga" or "herc", case-blind; null, empty or unknown: vga.
// The host sets it at start-up (from VELK_VIDEO), a tool from its options.
void graphics_set_adapter(const char* video);
// DETECT picks the adapter graphics_set_adapter named (vga) in its
// one mode; an explicit driver must come with that mode. Sets *driver and
// *mode to what was started, or *driver to the error. The path is ignored.
// Starting clears the screen and sets the defaults: colour getmaxcolor,
// solid thin lines, solid fill in getmaxcolor, default font size 1, left
// and top justification, pen at (0, 0).
void initgraph(int* driver, int* mode, const char* path);
int graphresult();   // the last error, then grOk again
// The viewport is always the whole screen (clip on).
void getviewsettings(viewporttype* view);
int getmaxcolor();   // 15 on 16-colour modes, 1 on 2-colour ones; 0 when closed
int getmaxx();
int getmaxy();
int getgraphmode();  // grNoInitGraph when closed
// The current mode only (else grInvalidMode): shows graphics again after
// restorecrtmode, cleared and with the defaults of initgraph.
void setgraphmode(int mode);
void restorecrtmode();   // the text screen comes back; graphics stay open
void closegraph();       // nothing when graphics are not open
void cleardevice();      // all pixels 0, pen to (0, 0)
// The pen is kept in 16-bit range, as on the original platform.
void moveto(int x, int y);
void moverel(int dx, int dy);
// Lines include both ends and run the style's 16-bit pattern from the first
// pixel, the most significant bit first; pixels off the screen are dropped.
void lineto(int x, int y);   // leaves the pen at (x, y)
void line(int x1, int y1, int x2, int y2);   // leaves the pen where it was
int getx();
int gety();
void rectangle(int left, int top, int right, int bottom);   // outline, colour and line style
void bar(int left, int top, int right, int bottom);         // filled, no outline
// Colours wrap to the mode (colour AND getmaxcolor).
void setcolor(int colour);
int getcolor();
// Styles 0 solid (FFFF), 1 dotted (CCCC), 2 centre (FC78), 3 dashed (F8F8),
// 4 the given pattern; thickness 1 or 3. Others: grError, nothing changes.
void setlinestyle(int style, unsigned pattern, int thickness);
// EMPTY_FILL fills with colour 0 whatever the colour; SOLID_FILL with the
// colour. Other patterns: grError.
void setfillstyle(int pattern, int colour);
// Only the 8x8 bitmap font (another font: grFontNotFound, the bitmap font
// is used); size 1 to 10 scales each font pixel to size x size; VERT_DIR
// turns the text a quarter left.
void settextstyle(int font, int direction, int size);
void settextjustify(int horizontal, int vertical);
int textwidth(const char* text);    // 8 x size per character
int textheight(const char* text);   // 8 x size
// Horizontal: LEFT_TEXT starts at the pen, CENTER_TEXT centres on it,
// RIGHT_TEXT ends at it. Vertical: BOTTOM_TEXT puts the text's bottom row
// on the pen's row, CENTER_TEXT centres it, TOP_TEXT its top row. Bytes are
// glyphs of the PC character set. Left-justified horizontal outtext moves
// the pen right by textwidth; otherwise the pen stays.
void outtext(const char* text);
void outtextxy(int x, int y, const char* text);   // the pen stays
unsigned getpixel(int x, int y);   // 0 off the screen
void putpixel(int x, int y, int colour);
// Bytes for getimage of the box: 4 + rows x planes x ((width + 7) / 8),
// planes 4 on 16-colour modes, 1 on 2-colour ones. The true size, also
// above 64 KiB.
unsigned imagesize(int left, int top, int right, int bottom);
// Two little-endian 16-bit words, width - 1 and height - 1, then each row
// from the top: on 16-colour modes the planes of colour bit 3, 2, 1, 0, on
// 2-colour modes one plane; the leftmost pixel in the most significant bit,
// zero bits padding each plane's last byte. Pixels off the screen read 0.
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

// What stands on the screen besides pixels, for displays that show the
// screen in character cells: the text runs (each outtext or outtextxy that
// drew, in drawing order) and the long straight lines (horizontal or
// vertical lines of at least graphics_rule_least pixels: frames and grids,
// not the short steps of a trace). Both are cleared with the screen
// (initgraph, setgraphmode, cleardevice); a bar or a later text run removes
// the runs whose box it overlaps (overdrawn). At most graphics_max_marks of
// each are kept; further ones are dropped.
constexpr int graphics_max_marks = 128;
constexpr int graphics_rule_least = 64;
struct graphics_text_run {
    int left = 0, top = 0, width = 0, height = 0;   // the box drawn in, in pixels
    int size = 1;                                   // font pixels per glyph pixel
    bool vertical = false;
    int colour = 0;
    char text[96] = {};   // the bytes drawn (longer texts are cut)
};
struct graphics_rule {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // x1 == x2 or y1 == y2; x1 <= x2, y1 <= y2
    int colour = 0;
    unsigned pattern = 0xFFFF;   // the line style's 16-bit pattern
};
struct graphics_marks_view {
    int text_run_count = 0;
    const graphics_text_run* text_runs = nullptr;
    int rule_count = 0;
    const graphics_rule* rules = nullptr;
};
graphics_marks_view graphics_marks();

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
