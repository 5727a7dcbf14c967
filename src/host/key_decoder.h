// Turns the bytes a terminal sends for keys into DOS key codes: printable
// bytes as they are, Enter as 13, Backspace/DEL as 8, and the cursor,
// editing and function keys' escape sequences (xterm, VT100/VT220, linux
// console) as 0 followed by the PC scan code. A lone Escape is only known
// when no byte follows it within a short time: the caller then calls
// key_decoder_flush. UTF-8 characters that the PC character set has become
// their CP437 byte; others are dropped.
//
// Pure logic, no I/O; one decoder per input stream.
#pragma once

#include <cstddef>

struct key_decoder {
    unsigned char pending[32];   // an escape sequence or UTF-8 character under way
    std::size_t count = 0;
};

using key_sink = void (*)(int dos_code, void* context);

void key_decoder_feed(key_decoder& decoder, unsigned char byte, key_sink sink, void* context);
// No further byte came: an unfinished sequence is given up; a lone Escape
// becomes the Escape key.
void key_decoder_flush(key_decoder& decoder, key_sink sink, void* context);
bool key_decoder_pending(const key_decoder& decoder);
