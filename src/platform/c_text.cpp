/*
 * Both number readers share one parser that counts in a wider type and saturates, while the case
 * changers rewrite the caller's buffer in place.
 */
#include "platform/c_text.h"

#include <cctype>
#include <climits>

namespace c_text {

namespace {

// The cast matters because isspace is undefined for negative char values other than EOF.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Parses [blanks][sign]digits; returns false when no digit follows.
bool parse(const char* text, int* value) {
    const char* p = text;
    while (*p && is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long long number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        number = number * 10 + (*p - '0');
        // Clamping at every digit keeps the next multiplication from overflowing. The limit is one
        // above INT_MAX so that, with a 32-bit int, "-2147483648" still comes out exactly; the
        // positive case is lowered afterwards.
        if (number > static_cast<long long>(INT_MAX) + 1) number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) number = -number;
    if (number > INT_MAX) number = INT_MAX;
    *value = static_cast<int>(number);
    return true;
}

}  // namespace

int atoi(const char* text) {
    int value = 0;
    return parse(text, &value) ? value : 0;
}

bool scan_int(const char* text, int* value) { return parse(text, value); }

char* strupr(char* text) {
    for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char* strlwr(char* text) {
    for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

}  // namespace c_text
