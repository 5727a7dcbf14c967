#include "plot/browser.h"

#include <cstdio>
#include <cstring>

#include "logging/counter_record.h"
#include "platform/dos_keys.h"
#include "platform/c_text.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "plot/chart.h"
#include "plot/page_prompt.h"
#include "plot/render.h"

namespace {


// N and L stop at an entry that is neither an event nor a dummy fish; an
// entry with some other mark at 31 stops them too.
bool is_stop(const item_entry* entry) { return !header_is_event(entry->text) && !header_is_dummy(entry->text); }

}  // namespace

page_prompt_keys prompt_keys_for(bool has_next, bool has_prev) {
    page_prompt_keys keys{{dos_key::escape, 's', 'n', 'l'}, ""};
    std::size_t n = 4;
    if (has_next) keys.key_list[n++] = 'f';
    if (has_prev) keys.key_list[n++] = 'b';
    keys.key_list[n] = '\0';
    std::snprintf(keys.text, sizeof keys.text, "ESC, S(elect), N(ext), L(ast)%s%s", has_next ? ", F(wd)" : "",
                  has_prev ? ", B(ack)" : "");
    return keys;
}

page_prompt_keys prompt_keys_for(const item_entry* current) {
    return prompt_keys_for(item_next(current) != nullptr, item_prev(current) != nullptr);
}

void build_prompt_keys(const item_entry* current) {
    const page_prompt_keys keys = prompt_keys_for(current);
    static_assert(sizeof keys.key_list == sizeof render.key_list && sizeof keys.text == sizeof render.prompt_text);
    std::memcpy(render.key_list, keys.key_list, sizeof keys.key_list);
    std::memcpy(render.prompt_text, keys.text, sizeof keys.text);
}

void next_real_fish(item_entry** current, int* number) {
    item_entry* entry = *current;
    int at = *number;
    if (!item_next(entry)) return;
    do {
        entry = item_next(entry);
        ++at;
    } while (!is_stop(entry) && item_next(entry));
    if (!is_stop(entry)) return;   // all after the current one are events or dummies
    *current = entry;
    *number = at;
}

void previous_real_fish(item_entry** current, int* number) {
    item_entry* entry = *current;
    int at = *number;
    if (!item_prev(entry)) return;
    do {
        entry = item_prev(entry);
        --at;
    } while (!is_stop(entry) && item_prev(entry));
    if (!is_stop(entry)) return;
    *current = entry;
    *number = at;
}

bool item_number_answer(const char* answer, int count, int* number) {
    int value;
    if (!c_text::scan_int(answer, &value) || value < 1 || value > count) return false;
    *number = value;
    return true;
}

item_entry* item_at(item_entry* head, int number) {
    item_entry* entry = head;
    for (int i = 1; i < number && entry && item_next(entry); ++i) entry = item_next(entry);
    return entry;
}

namespace {

// The list, graphics and the file are released however the browser ends:
// Escape, an empty answer, or a keyboard break unwinding through here.
struct browse_session {
    std::FILE* file = nullptr;
    ~browse_session() {
        item_list_free(&log_index.item_list);
        closegraph();
        dos::fclose(file);
    }
};

// Asks for an item number on the text screen. False on an empty answer.
bool ask_item_number(int* number) {
    restorecrtmode();
    for (;;) {
        cprintf("\r\nEnter the item number (1 - %1d): ", log_index.item_count);
        // cgets takes at most buffer[0] - 1 characters: 36 here.
        char answer[2 + 37] = {37};
        const char* text = cgets(answer);
        if (text[0] == '\0') return false;
        if (item_number_answer(text, log_index.item_count, number)) return true;
    }
}

}  // namespace

void browse_log(const screen_printer& printer) {
    render.printer = printer;
    clrscr();
    browse_session session;
    if (!index_open_log(&log_index.item_list, &session.file)) return;
    plot_begin();

    item_entry* current = log_index.item_list;
    int number = 1;
    for (;;) {
        fseeko(session.file, current->pos, SEEK_SET);
        build_prompt_keys(current);
        int key = render_item(session.file, number, 0);
        if (key == 0) {
            // The log ends inside this item (a run cut short): the chart
            // stays as far as it goes, and the prompt still lets the user
            // leave or move, instead of drawing the same item again at once.
            draw_caption(number);
            key = page_prompt(number, false);
        }
        switch (key) {
        case dos_key::escape: return;
        case 's': {
            int chosen;
            if (!ask_item_number(&chosen)) return;
            current = item_at(log_index.item_list, chosen);
            number = chosen;
            break;
        }
        case 'f':
            if (item_next(current)) current = item_next(current), ++number;
            break;
        case 'b':
            if (item_prev(current)) current = item_prev(current), --number;
            break;
        case 'n':
            next_real_fish(&current, &number);
            break;
        case 'l':
            previous_real_fish(&current, &number);
            break;
        default: break;
        }
    }
}
