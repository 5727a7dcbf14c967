// Shared set-up of the printing tests: a fresh graphics screen in a chosen
// adapter, the BIOS printer on its recorder, and a chart-like drawing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/graphics_fixture.h"
#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "print/printer.h"
#include "settings/settings.h"
#include "test_support/program_state.h"

using bytes = std::vector<std::uint8_t>;

inline bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

inline bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chart as the plotting screens draw it: a frame, a grid of dotted lines,
// traces in the chart colours, a label over a cleared box, a caption, and a
// grey bar (colour 7, which a LaserJet does not print).
inline void draw_chart_like_screen() {
    int right = getmaxx(), bottom = getmaxy();
    int top_colour = getmaxcolor();
    setcolor(top_colour);
    rectangle(0, 0, right, bottom);
    setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
    for (int x = 40; x < right; x += 80) line(x, 10, x, bottom - 30);
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    const int colours[] = {9, 12, 14, 15};
    for (int c = 0; c < 4; ++c) {
        setcolor(top_colour == 1 ? 1 : colours[c]);
        int base = 30 + c * (bottom - 60) / 4;
        moveto(10, base);
        for (int x = 10; x < right - 10; x += 7) lineto(x, base + ((x * (c + 3)) % 37) - 18);
    }
    setfillstyle(SOLID_FILL, top_colour == 1 ? 1 : 7);
    bar(right - 120, 20, right - 60, 40);
    setfillstyle(EMPTY_FILL, 0);
    bar(100, 50, 220, 62);
    setcolor(top_colour == 1 ? 1 : 12);
    outtextxy(102, 52, "S1 fish 0042");
    setcolor(top_colour);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    outtextxy(20, bottom - 24, "velk.log  item 7");
}

class print_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        bios_printer_use_recorder();
    }
    void TearDown() override {
        bios_printer_reset();
        graphics_reset();
        console_reset();
    }
    // Dumps the whole screen in `language` (0 Epson, 1 LaserJet) and returns
    // the bytes the printer got.
    static bytes dump_screen(int language) {
        settings.printer = language;
        printer_recorder.bytes.clear();
        EXPECT_TRUE(print_screen(static_cast<std::int16_t>(getmaxx()), static_cast<std::int16_t>(getmaxy())));
        return printer_recorder.bytes;
    }
};
