// The graphics screen as a coarse picture in the terminal's own characters:
// each character cell holds a Unicode braille pattern of 2 x 4 dots, a dot
// set where its block of pixels holds anything but the background, in the
// cell's most frequent colour (the 16 ANSI colours). The picture keeps the
// 4:3 shape of a PC monitor; the bottom row holds the status text.
//
// Thread: the program thread only.
#pragma once

#include <string>

#include "host/display.h"
#include "platform/graphics.h"

// Appends the picture for a terminal of columns x rows (rows - 1 used for
// the picture) to out: cursor positioning, colours and UTF-8 characters.
void text_render(const framebuffer_view& fb, int columns, int rows, const char* status, std::string& out);

const display_backend& display_text_backend();
