// Menu item 3: the interactive browser of a recorded log file. The user
// names a log (or the one from the command line is taken), sees its summary
// and steps through its items one chart at a time with the keys of the page
// prompt: Escape, S(elect), N(ext) and L(ast) real fish, F(wd), B(ack).
//
// The item list and the log file are released on every way out, a keyboard
// break included.
//
// Thread: the program thread only.
#pragma once

#include "plot/log_index.h"
#include "plot/render.h"

// P at the page prompt prints through `printer` (the menu gives the printer
// module's printer_ready and print_screen).
void browse_log(const screen_printer& printer);

// The keys and prompt text of the page prompt for an entry: Escape, s, n, l,
// then f with a next entry and b with a previous one; build_prompt_keys puts
// them into render.key_list and render.prompt_text.
struct page_prompt_keys {
    char key_list[10];
    char text[80];
};
page_prompt_keys prompt_keys_for(const item_entry* current);
// The same for an item known only by whether it has neighbours (a reader
// that holds no list, e.g. one drawing a single item of a log).
page_prompt_keys prompt_keys_for(bool has_next, bool has_prev);
void build_prompt_keys(const item_entry* current);

// N and L: the first entry after (before) the current one that is neither an
// event nor a dummy fish; when there is none, the current one stays. The
// number follows the moves.
void next_real_fish(item_entry** current, int* number);
void previous_real_fish(item_entry** current, int* number);

// An answer to the item number question: true with *number when a number can
// be read from it (blanks before it skipped, anything after it ignored) and
// it lies from 1 to count.
bool item_number_answer(const char* answer, int count, int* number);

// The entry with that number (1 = head), following next from the head.
item_entry* item_at(item_entry* head, int number);
