#include "export_charts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "chart_pdf.h"
#include "host/snapshot.h"
#include "platform/graphics.h"
#include "plot/browser.h"
#include "plot/chart.h"
#include "plot/page_prompt.h"
#include "plot/render.h"
#include "print/batch_print.h"

namespace {

// Where the pages go and how many there are.
struct chart_export_record {
    std::string out_dir;
    chart_pdf* pdf = nullptr;
    int item_number = 0;
    int page = 0;          // pages of the current item so far
    int pages = 0;         // pages written in all
    bool write_failed = false;
    std::string failure;   // the first PNG that could not be written, and why
};
chart_export_record charts;

// The browser would now wait at its page prompt: the screen as it stands is
// the page.
void write_page() {
    ++charts.page;
    char name[64];
    std::snprintf(name, sizeof name, "/item-%07d-page-%02d.png", charts.item_number, charts.page);
    const std::string path = charts.out_dir + name;
    const framebuffer_view screen = graphics_framebuffer();
    if (!snapshot_write_png(path.c_str(), screen)) {
        if (!charts.write_failed) charts.failure = path + ": cannot write the PNG: " + std::strerror(errno);
        charts.write_failed = true;
    }
    chart_pdf_add_page(charts.pdf, screen);
    ++charts.pages;
}

const char* kind_name(char kind) {
    switch (kind) {
    case 'r': return "real fish";
    case 'e': return "events";
    case 'd': return "dummy fish";
    default: return "items";
    }
}

}  // namespace

int export_charts(export_log& log, const export_charts_options& options, std::string& problem) {
    std::error_code error;
    std::filesystem::create_directories(options.out_dir, error);
    if (error || !std::filesystem::is_directory(options.out_dir)) {
        problem = options.out_dir + ": cannot make the output folder" + (error ? ": " + error.message() : "");
        return -1;
    }
    if (options.from > log.count) {
        problem = "--from " + std::to_string(options.from) + ": the log has " + std::to_string(log.count) + " items";
        return -1;
    }

    // The chosen items, counted first so that progress can say "of M".
    int chosen = 0;
    for (int n = options.from; n <= log.count; ++n) {
        if (!batch_item_is_of_kind(log.items[static_cast<std::size_t>(n - 1)], options.kind)) continue;
        ++chosen;
        if (options.count > 0 && chosen == options.count) break;
    }
    if (chosen == 0) {
        problem = std::string("no ") + kind_name(options.kind) + " from item " + std::to_string(options.from) + " on";
        return -1;
    }

    charts = chart_export_record{};
    charts.out_dir = options.out_dir;
    charts.pdf = chart_pdf_open(options.out_dir + "/charts.pdf", problem);
    if (!charts.pdf) return -1;

    // The adapter is the one automatic detection finds, as VELK_VIDEO makes it for velk.
    graphics_set_adapter(options.adapter.c_str());
    plot_begin();

    int done = 0;
    for (int n = options.from; n <= log.count && done < chosen; ++n) {
        const item_entry* entry = log.items[static_cast<std::size_t>(n - 1)];
        if (!batch_item_is_of_kind(entry, options.kind)) continue;
        ++done;
        charts.item_number = n;
        charts.page = 0;
        fseeko(log.file, entry->pos, SEEK_SET);
        // Each page as the browser shows it at its prompt, with its keys.
        const page_prompt_keys keys = prompt_keys_for(entry);
        const item_page page{options.log_name.c_str(), n, log.count, options.sample_rate};
        item_drawing drawing;
        render_end end = draw_item(drawing, log.file, page);
        for (;;) {
            if (end == render_end::too_many_labels) {
                closegraph();
                problem = "item " + std::to_string(n) + ": too many header lines (a fifth label waits on one channel)";
                std::string ignored;
                chart_pdf_close(charts.pdf, ignored);
                charts.pdf = nullptr;
                return -1;
            }
            // The log ends inside this item: the browser shows the caption
            // and its prompt under the chart as far as it goes.
            if (end == render_end::file_end) draw_chart_caption(page.log_name, n, log.count);
            draw_page_prompt(keys.text, end == render_end::page_full);
            write_page();
            if (end != render_end::page_full) break;
            setcolor(plot.max_colour);   // as the prompt leaves it for M(ore)
            end = draw_next_page(drawing);
        }
        setcolor(plot.max_colour);
        if (options.progress_on_tty)
            std::fprintf(stderr, "\rvelk-export: chart %d of %d (log item %d of %d), %d pages   ", done, chosen, n,
                         log.count, charts.pages);
        else
            std::fprintf(stderr, "velk-export: chart %d of %d (log item %d of %d): %d page%s\n", done, chosen, n,
                         log.count, charts.page, charts.page == 1 ? "" : "s");
        if (charts.write_failed) break;
    }
    if (options.progress_on_tty) std::fputc('\n', stderr);
    closegraph();

    std::string pdf_problem;
    const bool pdf_ok = chart_pdf_close(charts.pdf, pdf_problem);
    charts.pdf = nullptr;
    if (charts.write_failed) {
        problem = charts.failure;
        return -1;
    }
    if (!pdf_ok) {
        problem = pdf_problem;
        return -1;
    }
    return charts.pages;
}
