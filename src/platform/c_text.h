// Reading numbers from text as the C library's atoi and sscanf("%d") do,
// without their undefined behaviour on overflow: values beyond the range of
// int saturate.
#pragma once

namespace c_text {

// Leading blanks and a sign are allowed; reading stops at the first
// character that is not a digit; a text without digits gives 0.
int atoi(const char* text);
// As sscanf(text, "%d", value) == 1: false when no number can be read.
bool scan_int(const char* text, int* value);
// Upper- and lower-case in place, as strupr/strlwr.
char* strupr(char* text);
char* strlwr(char* text);

}  // namespace c_text
