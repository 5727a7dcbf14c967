/*
 * Turns screens of palette indices into PDF pages through cairo. The handle from chart_pdf_open
 * carries the surface and drawing context that the other calls share; each page goes through a
 * temporary RGB image that is painted over the whole sheet. One chart_pdf_close ends the handle,
 * which is invalid afterwards.
 */
#include "chart_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>

namespace {

// 10 by 7.5 inches, in points.
constexpr double page_width = 720, page_height = 540;

}  // namespace

struct chart_pdf {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::string path;
};

chart_pdf* chart_pdf_open(const std::string& path, std::string& problem) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), page_width, page_height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        problem = path + ": " + cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto* pdf = new chart_pdf;
    pdf->surface = surface;
    pdf->cr = cairo_create(surface);
    pdf->path = path;
    return pdf;
}

void chart_pdf_add_page(chart_pdf* pdf, const framebuffer_view& screen) {
    // An empty screen adds no page, which also keeps the scale below from dividing by zero.
    if (!pdf || screen.width <= 0 || screen.height <= 0) return;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, screen.width, screen.height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return;
    }
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    std::uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = graphics_palette_rgb(screen.colours, i);
    for (int y = 0; y < screen.height; ++y) {
        // The stride counts bytes and may exceed 4 * width, so rows are found from the byte
        // pointer.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* pixels = screen.pixels + static_cast<std::ptrdiff_t>(y) * screen.width;
        for (int x = 0; x < screen.width; ++x) row[x] = palette[pixels[x] & 15];
    }
    cairo_surface_mark_dirty(image);

    cairo_t* cr = pdf->cr;
    cairo_save(cr);
    // Each axis has its own factor: 640 by 350 gives 1.125 across and about 1.543 down.
    cairo_scale(cr, page_width / screen.width, page_height / screen.height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_show_page(cr);
    cairo_surface_destroy(image);
}

bool chart_pdf_close(chart_pdf* pdf, std::string& problem) {
    if (!pdf) return false;
    cairo_destroy(pdf->cr);
    // Finishing writes the rest of the file, so a write error may show only in the status read
    // after it.
    cairo_surface_finish(pdf->surface);
    const cairo_status_t status = cairo_surface_status(pdf->surface);
    cairo_surface_destroy(pdf->surface);
    const bool ok = status == CAIRO_STATUS_SUCCESS;
    if (!ok) problem = pdf->path + ": " + cairo_status_to_string(status);
    delete pdf;
    return ok;
}
