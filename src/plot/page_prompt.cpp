#include "plot/page_prompt.h"

#include <cctype>
#include <cstring>

#include "platform/bios_printer.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/program_exit.h"
#include "plot/chart.h"
#include "plot/log_index.h"
#include "plot/render.h"
#include "plot/world.h"
#include "settings/settings.h"

namespace {

// A printout that failed, shown on the message row (where "Printer not
// ready" goes), cut to the frame.
// The text at the pen, cut at its end until it ends inside the frame.
void outtext_inside_frame(char* text) {
    const int room = plot.screen_right - 1 - getx();
    while (text[0] != '\0' && textwidth(text) > room) text[std::strlen(text) - 1] = '\0';
    outtext(text);
}

void show_job_failure() {
    char text[128];
    if (!printer_take_job_failure(text, sizeof text)) return;
    const int row = message_row();
    setfillstyle(EMPTY_FILL, 0);
    bar(plot.screen_left + 1, row - textheight("P") + 1, plot.screen_right - 1, row);
    screen_moveto(plot.chart_left, static_cast<std::int16_t>(row));
    outtext_inside_frame(text);
}

// Why the printer is not ready, beside "Printer not ready" on its row, cut
// to the frame.
void show_not_ready_reason() {
    char text[128];
    if (!printer_not_ready_reason(text, sizeof text)) return;
    outtext("  ");
    outtext_inside_frame(text);
}

// The next key at the prompt. The end of a printout may be learnt while the
// prompt waits: a failure is shown as soon as it is reported.
int prompt_key() {
    for (;;) {
        show_job_failure();
        int key = getch_until(printer_job_failure_waiting);
        if (key >= 0) return key;
    }
}

}  // namespace

void draw_page_prompt(const char* text, bool more) {
    screen_moveto(plot.chart_left, static_cast<std::int16_t>(prompt_row()));
    outtext("P(rint), ");
    outtext(text);
    if (more) outtext(", M(ore)");
}

int page_prompt(int item_number, bool more) {
    const int h = textheight("P");
    for (;;) {
        const int row = prompt_row();
        draw_page_prompt(render.prompt_text, more);

        int key;
        for (;;) {
            // An extended key's leading 0 is passed over; its scan code is
            // then read as a key of its own.
            key = std::tolower(prompt_key());
            if (key == 'p') break;
            if (more && key == 'm') break;
            if (key != 0 && std::strchr(render.key_list, key)) break;
        }
        if (key != 'p') {
            setcolor(plot.max_colour);
            return key;
        }
        if (render.printer.ready && render.printer.ready()) {
            // Clear from the prompt row down to the frame, so that the
            // printout holds the chart and its caption without the prompt.
            setfillstyle(EMPTY_FILL, 0);
            bar(plot.screen_left + 1, row - h, plot.screen_right - 1, plot.screen_bottom - 1);
            draw_caption(item_number);
            if (render.printer.print) render.printer.print(plot.screen_right, plot.screen_bottom);
        } else {
            screen_moveto(plot.chart_left, static_cast<std::int16_t>(message_row()));
            outtext("Printer not ready");
            show_not_ready_reason();
        }
    }
}

int render_item(std::FILE* file, int item_number, int batch) {
    item_drawing drawing;
    const item_page page{settings.logfile, item_number, log_index.item_count, plot_sample_rate()};
    render_end end = draw_item(drawing, file, page);
    for (;;) {
        switch (end) {
        case render_end::file_end: return 0;
        case render_end::too_many_labels:
            closegraph();
            fatal_exit(1, stderr, "Too many header lines\n");
        case render_end::item_end:
            return batch ? 0 : page_prompt(item_number, false);
        case render_end::page_full: {
            if (batch) return 0;
            const int key = page_prompt(item_number, true);
            if (key != 'm') return key;
            end = draw_next_page(drawing);
            break;
        }
        }
    }
}
