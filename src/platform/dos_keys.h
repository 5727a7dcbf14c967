// The key codes that getch returns, as the PC's keyboard services give
// them: the one table of them. A plain key is its character; an extended key
// (cursor block, function keys) comes as 0 followed by its scan code.
#pragma once

namespace dos_key {

constexpr int backspace = 8;
constexpr int tab = 9;
constexpr int enter = 13;
constexpr int escape = 27;
constexpr int extended = 0;   // the first of an extended key's two codes

// Scan codes of the extended keys.
namespace scan {
constexpr int f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67, f10 = 68;
constexpr int f11 = 133, f12 = 134;
constexpr int home = 71, up = 72, page_up = 73, left = 75, right = 77, end = 79, down = 80, page_down = 81;
constexpr int insert = 82, del = 83;

// With Shift, Ctrl or Alt the PC gives keys codes of their own (with
// Shift, the cursor block gives its plain codes).
constexpr int shift_tab = 15;
constexpr int shift_f1 = 84;   // Shift-F1..F10: 84..93
constexpr int ctrl_f1 = 94;    // Ctrl-F1..F10: 94..103
constexpr int alt_f1 = 104;    // Alt-F1..F10: 104..113
constexpr int shift_f11 = 135, shift_f12 = 136, ctrl_f11 = 137, ctrl_f12 = 138, alt_f11 = 139, alt_f12 = 140;
constexpr int ctrl_left = 115, ctrl_right = 116, ctrl_end = 117, ctrl_page_down = 118, ctrl_home = 119;
constexpr int ctrl_page_up = 132, ctrl_up = 141, ctrl_down = 145, ctrl_insert = 146, ctrl_del = 147;
constexpr int alt_home = 151, alt_up = 152, alt_page_up = 153, alt_left = 155, alt_right = 157, alt_end = 159;
constexpr int alt_down = 160, alt_page_down = 161, alt_insert = 162, alt_del = 163;
constexpr int alt_backspace = 14, alt_enter = 28, alt_tab = 165;
// Alt with a letter: the letter key's scan code, A to Z.
constexpr unsigned char alt_letter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr int alt_1 = 120;   // Alt-1..9 120..128, Alt-0 129
constexpr int alt_minus = 130, alt_equals = 131;
constexpr int alt_left_bracket = 26, alt_right_bracket = 27, alt_semicolon = 39, alt_quote = 40, alt_backquote = 41;
constexpr int alt_backslash = 43, alt_comma = 51, alt_period = 52, alt_slash = 53;
}  // namespace scan

}  // namespace dos_key
