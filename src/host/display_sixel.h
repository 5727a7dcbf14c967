// The graphics screen as sixel graphics on a terminal that supports them
// (DEC's bitmap format: an ESC P q string of six-pixel-high bands, one
// colour register per palette entry). The image is drawn at the top left of
// the terminal at the 4:3 shape of a PC monitor, reduced to the terminal's
// pixel size when the terminal reports it; the status text is a line below.
//
// Thread: the program thread only.
#pragma once

#include <string>

#include "host/display.h"
#include "platform/graphics.h"

// Asks the terminal for its primary device attributes (ESC [ c) and looks
// for attribute 4, sixel graphics. Waits at most timeout_ms for the answer;
// keys typed meanwhile are kept.
bool sixel_terminal_supported(int timeout_ms);

// Appends the sixel image of the framebuffer at out_width x out_height to
// out, from ESC P to ESC \.
void sixel_encode(const framebuffer_view& fb, int out_width, int out_height, std::string& out);

const display_backend& display_sixel_backend();
