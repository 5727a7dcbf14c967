// Snapshots of the graphics screen as PNG files: palette images with the
// mode's colours (2 or 16 entries, bit depth 1 or 4) whose pixel values are
// the framebuffer's colour numbers, so a reader gets the exact pixels back.
//
// With a snapshot folder set (VELK_SNAPSHOT_DIR), snapshot_take writes the
// next numbered file there (0001.png, 0002.png, ...). Numbering continues
// after the highest number already in the folder, so a second run never
// overwrites the images of the first. A screen that has not changed since
// the last snapshot is not written again (a key the program refuses would
// otherwise give a copy per key press).
//
// Thread: the program thread only.
#pragma once

#include <cstdio>

#include "platform/graphics.h"

// Writes one PNG; false (and errno or libpng's message lost) when the file
// cannot be written or the view is empty.
bool snapshot_write_png(const char* path, const framebuffer_view& view);
// The same bytes to an open stream (a memory stream for a web server), left open.
bool snapshot_write_png_stream(std::FILE* file, const framebuffer_view& view);

// Sets the folder ("" or nullptr: no snapshots); it is created when missing.
void snapshot_configure(const char* folder);
bool snapshot_enabled();
// Writes the next snapshot of the framebuffer when graphics are shown and
// the screen changed; returns true when a file was written.
bool snapshot_take();
// The number the next file will get (tests).
int snapshot_next_number();
