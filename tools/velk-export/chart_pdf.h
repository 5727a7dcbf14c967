// The PDF of velk-export charts: one page per graphics screen, 4:3 whatever
// the adapter's pixel shape (as a monitor shows a CGA or Hercules screen),
// each pixel in its palette colour, drawn without smoothing.
//
// Thread: the program thread only.
#pragma once

#include <string>

#include "platform/graphics.h"

struct chart_pdf;

// Starts a PDF at `path`; null with the reason in `problem`.
chart_pdf* chart_pdf_open(const std::string& path, std::string& problem);
// Adds the screen as the next page.
void chart_pdf_add_page(chart_pdf* pdf, const framebuffer_view& screen);
// Finishes and frees the PDF; false with the reason when it could not be written.
bool chart_pdf_close(chart_pdf* pdf, std::string& problem);
