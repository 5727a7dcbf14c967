#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_decoder.h"

namespace {

void collect(int code, void* context) { static_cast<std::vector<int>*>(context)->push_back(code); }

// Bytes as a terminal sends them; '|' marks a pause long enough for a lone
// Escape to count as the Escape key.
std::vector<int> decode(const std::string& bytes) {
    key_decoder decoder;
    std::vector<int> codes;
    for (char c : bytes) {
        if (c == '|') key_decoder_flush(decoder, collect, &codes);
        else key_decoder_feed(decoder, static_cast<unsigned char>(c), collect, &codes);
    }
    key_decoder_flush(decoder, collect, &codes);
    return codes;
}

TEST(key_decoder, terminal_bytes_become_dos_key_codes) {
    struct { const char* name; std::string bytes; std::vector<int> codes; } cases[] = {
        {"printable", "aZ5", {'a', 'Z', '5'}},
        {"enter as CR or LF", "\r\n", {13, 13}},
        {"backspace as DEL or BS", "\x7f\b", {8, 8}},
        {"lone escape", "\x1b|", {27}},
        {"escape then a letter", "\x1bq", {27, 'q'}},
        {"two escapes", "\x1b\x1b|", {27, 27}},
        {"cursor keys CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        {"cursor keys SS3", "\x1bOA\x1bOD", {0, 72, 0, 75}},
        {"modified arrow", "\x1b[1;5D", {0, 75}},
        {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~", {0, 71, 0, 79, 0, 71, 0, 79}},
        {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
        {"F1..F4 SS3", "\x1bOP\x1bOS", {0, 59, 0, 62}},
        {"F5 F10 F12", "\x1b[15~\x1b[21~\x1b[24~", {0, 63, 0, 68, 0, 134}},
        {"linux console F1", "\x1b[[A", {0, 59}},
        {"unknown sequence dropped", "\x1b[99~x", {'x'}},
        {"utf-8 in the PC set", "\xc3\xa9", {0x82}},
        {"utf-8 outside the PC set dropped", "\xe2\x82\xac", {}},
        {"ctrl-@ as an extended key", std::string("\0", 1), {0, 3}},
        {"ctrl-c byte passes (the terminal raises SIGINT)", "\x03", {3}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
}

}  // namespace
