/*
 * Draws each rendered page as black dots on white paper in a multi-page PDF made with cairo.
 * prn_write_pdf sizes each PDF page from its dots and dpi, and page_mask turns the dots into a
 * one-bit mask through which black is painted. One surface and one context serve the whole job, so
 * settings made for a page must be undone before the next.
 */
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>
#include <cstring>

#include "prn_output.h"

namespace {

// The page's dots as a cairo A1 mask: one bit a dot in 32-bit words of
// native order, the first dot of a word in its least significant bit on a
// little-endian machine and in its most significant bit on a big-endian one.
cairo_surface_t* page_mask(const prn_page& page) {
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, page.width, page.height);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) return mask;
    // cairo requires a flush before its pixels are touched directly, and the mark_dirty call below
    // once they have changed.
    cairo_surface_flush(mask);
    unsigned char* bits = cairo_image_surface_get_data(mask);
    int stride = cairo_image_surface_get_stride(mask);
    const std::uint16_t probe = 1;
    const bool little_endian = *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
    for (int y = 0; y < page.height; ++y) {
        // Rows lie `stride` bytes apart, which can be more than the width needs because cairo pads
        // them.
        auto* words = reinterpret_cast<std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(y) * stride);
        std::memset(words, 0, static_cast<std::size_t>(stride));
        // Dot 37 falls in word 1 at bit 5: 0x00000020 on a little-endian machine, 0x04000000 on a
        // big-endian one.
        for (int x = 0; x < page.width; ++x)
            if (page.dot(x, y)) words[x / 32] |= little_endian ? (1u << (x % 32)) : (0x80000000u >> (x % 32));
    }
    cairo_surface_mark_dirty(mask);
    return mask;
}

}  // namespace

bool prn_write_pdf(const std::vector<prn_page>& pages, const std::string& path, std::string& problem) {
    if (pages.empty()) {
        problem = "no pages to write";
        return false;
    }
    // PDF lengths are in points, 72 to the inch: 2480 dots at 300 dpi give 595.2. The 72.0 keeps
    // the division from truncating.
    auto points = [](int dots, int dpi) { return dots * 72.0 / dpi; };
    cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), points(pages[0].width, pages[0].dpi_x),
                                                    points(pages[0].height, pages[0].dpi_y));
    cairo_t* cr = cairo_create(pdf);
    for (const prn_page& page : pages) {
        // The size must be set before anything is drawn on the page, as pages may differ.
        cairo_pdf_surface_set_size(pdf, points(page.width, page.dpi_x), points(page.height, page.dpi_y));
        cairo_save(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // One unit is now one dot, so the mask needs no scaling of its own. At 120 by 72 dpi the
        // factors are 0.6 and 1. Without the save and restore around it, the scale would multiply
        // from page to page.
        cairo_scale(cr, 72.0 / page.dpi_x, 72.0 / page.dpi_y);
        cairo_surface_t* mask = page_mask(page);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(mask);
        // Nearest keeps the dots hard-edged where a viewer's or cairo's smoothing would blend
        // neighbours.
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_mask(cr, pattern);
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(mask);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes out the rest of the file, so the status is read after it, and before the
    // surface is destroyed.
    cairo_surface_finish(pdf);
    cairo_status_t status = cairo_surface_status(pdf);
    cairo_surface_destroy(pdf);
    if (status != CAIRO_STATUS_SUCCESS) {
        problem = path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}
