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
}  // namespace scan

}  // namespace dos_key
