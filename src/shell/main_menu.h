// The main menu screen with its banner and status line, and the single-key
// choice used by the quit question.
//
// Thread: the program thread.
#pragma once

extern const char* const menu_texts[8];
extern const char* const coprocessor_names[4];

// Draws the banner, `count` items of `texts` and the status line, and
// returns the chosen item number 1..8 (keys read with getch, no echo).
int show_main_menu(const char* const* texts, int count);

// Waits for Enter or a key of `set` (upper-case letters). Returns 0 for
// Enter, else the 1-based position of the key in `set`, which is echoed.
int key_choice(const char* set);

// A line the menu shows on its free bottom row: what is wrong with the
// serial device, or nullptr when nothing is. Set by the serial host.
extern const char* (*menu_notice)();
