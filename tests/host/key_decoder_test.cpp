/*
 * Feeds strings of terminal bytes through the key decoder and compares the codes that come out
 * with a table. Both tests go through decode, which makes a new decoder for each case, hands it
 * the bytes one at a time and gathers codes through the collect callback. A plain key gives one
 * code and an extended key gives a 0 followed by a second code, so an expected list can mix both
 * forms.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_decoder.h"

namespace {

// The context must point to the vector<int> that decode passes as &codes; codes are appended in
// the order the decoder reports them.
void collect(int code, void* context) { static_cast<std::vector<int>*>(context)->push_back(code); }

// Bytes as a terminal sends them; '|' marks a pause long enough for a lone
// Escape to count as the Escape key.
std::vector<int> decode(const std::string& bytes) {
    key_decoder decoder;
    std::vector<int> codes;
    for (char c : bytes) {
        // A '|' is therefore never fed as a key. The cast in the other branch keeps bytes above
        // 0x7f positive where char is signed: 0xc3 would otherwise arrive as -61.
        if (c == '|') key_decoder_flush(decoder, collect, &codes);
        else key_decoder_feed(decoder, static_cast<unsigned char>(c), collect, &codes);
    }
    // The input may end while the decoder still holds an Escape; without this flush its code could
    // be missing from the result.
    key_decoder_flush(decoder, collect, &codes);
    return codes;
}

TEST(key_decoder, terminal_bytes_become_dos_key_codes) {
    struct { const char* name; std::string bytes; std::vector<int> codes; } cases[] = {
        {"printable", "aZ5", {'a', 'Z', '5'}},
        {"enter as CR or LF", "\r\n", {13, 13}},
        {"backspace as DEL or BS", "\x7f\b", {8, 8}},
        {"lone escape", "\x1b|", {27}},
        {"escape then a key without an Alt code", "\x1b\x01", {27, 1}},
        {"two escapes", "\x1b\x1b|", {27, 27}},
        {"cursor keys CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        {"cursor keys SS3", "\x1bOA\x1bOD", {0, 72, 0, 75}},
        {"shift leaves an arrow as it is", "\x1b[1;2D", {0, 75}},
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

// The PC's codes of keys with Shift, Ctrl and Alt, from xterm's modifier
// parameter (2 Shift, 3 Alt, 5 Ctrl, 7 Ctrl-Alt) and Alt sent as Escape
// and the key.
TEST(key_decoder, modified_keys_give_the_pc_codes) {
    // Octal \033 stands before digits and letters such as a because a hex escape would swallow
    // them: "\x1ba" reads as one number, while an octal escape stops after three digits, so
    // "\0331" is Escape and '1'.
    struct { const char* name; std::string bytes; std::vector<int> codes; } cases[] = {
        {"Shift-F1 CSI and SS3", "\x1b[1;2P\x1bO2P", {0, 84, 0, 84}},
        {"Ctrl-F1, Alt-F1", "\x1b[1;5P\x1b[1;3P", {0, 94, 0, 104}},
        {"Shift-, Ctrl-, Alt-F10", "\x1b[21;2~\x1b[21;5~\x1b[21;3~", {0, 93, 0, 103, 0, 113}},
        {"Shift-, Ctrl-, Alt-F12", "\x1b[24;2~\x1b[24;5~\x1b[24;3~", {0, 136, 0, 138, 0, 140}},
        {"Ctrl with the cursor block", "\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B\x1b[1;5H\x1b[1;5F",
         {0, 115, 0, 116, 0, 141, 0, 145, 0, 119, 0, 117}},
        {"Ctrl with the editing keys", "\x1b[5;5~\x1b[6;5~\x1b[2;5~\x1b[3;5~", {0, 132, 0, 118, 0, 146, 0, 147}},
        {"Alt with the cursor block", "\x1b[1;3D\x1b[1;3C\x1b[1;3A\x1b[1;3B\x1b[3;3~", {0, 155, 0, 157, 0, 152, 0, 160, 0, 163}},
        {"Alt wins over Ctrl", "\x1b[1;7D", {0, 155}},
        {"Shift-Tab", "\x1b[Z", {0, 15}},
        {"the linux console's Shift-F1, F4, F8", "\x1b[25~\x1b[29~\x1b[34~", {0, 84, 0, 87, 0, 91}},
        {"Alt-N is not Escape and N", "\x1bn\x1bN", {0, 49, 0, 49}},
        {"Alt with letters", "\033a\033q\033z\033m", {0, 30, 0, 16, 0, 44, 0, 50}},
        {"Alt with digits", "\0331\0339\0330\033-\033=", {0, 120, 0, 128, 0, 129, 0, 130, 0, 131}},
        {"Alt-O and Alt-[ alone", "\x1bO|\x1b[|", {0, 24, 0, 26}},
        {"Alt-Enter, Alt-Backspace", "\x1b\r\x1b\x7f", {0, 28, 0, 14}},
        {"a lone Escape before a key stays the Escape key", "\x1b|n", {27, 'n'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
}

}  // namespace
