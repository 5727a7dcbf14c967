#pragma once

#include <string>

#include "platform/console.h"

// The text of a screen row (1-based), trailing blanks removed.
inline std::string screen_row(int row) {
    std::string text;
    for (const auto& cell : console.cells[row - 1]) text += static_cast<char>(cell.ch);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

inline std::string screen_all() {
    std::string text;
    for (int row = 1; row <= screen_rows; ++row) text += screen_row(row) + "\n";
    return text;
}

// The text of a row from a column (1-based) on, trailing blanks removed.
inline std::string screen_row_from(int row, int column) {
    std::string text = screen_row(row);
    return text.size() >= static_cast<std::size_t>(column) ? text.substr(static_cast<std::size_t>(column) - 1) : "";
}
