#include "host/key_decoder.h"

#include "platform/cp437.h"
#include "platform/dos_keys.h"

namespace {

constexpr unsigned char escape = dos_key::escape;

// PC scan codes of the extended keys.
enum scan : int {
    scan_f1 = dos_key::scan::f1, scan_f2 = dos_key::scan::f2, scan_f3 = dos_key::scan::f3, scan_f4 = dos_key::scan::f4,
    scan_f5 = dos_key::scan::f5, scan_f6 = dos_key::scan::f6, scan_f7 = dos_key::scan::f7, scan_f8 = dos_key::scan::f8,
    scan_f9 = dos_key::scan::f9, scan_f10 = dos_key::scan::f10, scan_f11 = dos_key::scan::f11,
    scan_f12 = dos_key::scan::f12, scan_home = dos_key::scan::home, scan_up = dos_key::scan::up,
    scan_page_up = dos_key::scan::page_up, scan_left = dos_key::scan::left, scan_right = dos_key::scan::right,
    scan_end = dos_key::scan::end, scan_down = dos_key::scan::down, scan_page_down = dos_key::scan::page_down,
    scan_insert = dos_key::scan::insert, scan_delete = dos_key::scan::del,
};

namespace scan_code = dos_key::scan;

// xterm's modifier parameter (ESC [ 1 ; m X): m - 1 holds Shift 1, Alt 2,
// Ctrl 4, Meta 8 (taken as Alt).
constexpr int modifier_shift = 1, modifier_alt = 2 | 8, modifier_ctrl = 4;

// The PC's code of an extended key with modifiers: Alt wins over Ctrl over
// Shift, as the BIOS looks at them; Shift leaves the cursor block as it is.
int with_modifiers(int scan, int modifiers) {
    const bool alt = modifiers & modifier_alt, ctrl = modifiers & modifier_ctrl, shift = modifiers & modifier_shift;
    if (scan >= scan_f1 && scan <= scan_f10) {
        int offset = scan - scan_f1;
        if (alt) return scan_code::alt_f1 + offset;
        if (ctrl) return scan_code::ctrl_f1 + offset;
        if (shift) return scan_code::shift_f1 + offset;
        return scan;
    }
    if (scan == scan_f11 || scan == scan_f12) {
        int offset = scan - scan_f11;
        if (alt) return scan_code::alt_f11 + offset;
        if (ctrl) return scan_code::ctrl_f11 + offset;
        if (shift) return scan_code::shift_f11 + offset;
        return scan;
    }
    struct cursor_codes {
        int plain, ctrl, alt;
    };
    static constexpr cursor_codes cursor_block[] = {
        {scan_home, scan_code::ctrl_home, scan_code::alt_home},
        {scan_up, scan_code::ctrl_up, scan_code::alt_up},
        {scan_page_up, scan_code::ctrl_page_up, scan_code::alt_page_up},
        {scan_left, scan_code::ctrl_left, scan_code::alt_left},
        {scan_right, scan_code::ctrl_right, scan_code::alt_right},
        {scan_end, scan_code::ctrl_end, scan_code::alt_end},
        {scan_down, scan_code::ctrl_down, scan_code::alt_down},
        {scan_page_down, scan_code::ctrl_page_down, scan_code::alt_page_down},
        {scan_insert, scan_code::ctrl_insert, scan_code::alt_insert},
        {scan_delete, scan_code::ctrl_del, scan_code::alt_del},
    };
    for (const auto& key : cursor_block) {
        if (key.plain != scan) continue;
        if (alt) return key.alt;
        if (ctrl) return key.ctrl;
        return scan;
    }
    return scan;
}

// A terminal sends Alt with a key as Escape and the key: the PC's Alt code
// for it, or -1 for a byte that has none (then it is Escape and the byte).
int alt_key(unsigned char byte) {
    if (byte >= 'a' && byte <= 'z') return scan_code::alt_letter[byte - 'a'];
    if (byte >= 'A' && byte <= 'Z') return scan_code::alt_letter[byte - 'A'];
    if (byte >= '1' && byte <= '9') return scan_code::alt_1 + (byte - '1');
    switch (byte) {
    case '0': return scan_code::alt_1 + 9;
    case '-': return scan_code::alt_minus;
    case '=': return scan_code::alt_equals;
    case '[': return scan_code::alt_left_bracket;
    case ']': return scan_code::alt_right_bracket;
    case ';': return scan_code::alt_semicolon;
    case '\'': return scan_code::alt_quote;
    case '`': return scan_code::alt_backquote;
    case '\\': return scan_code::alt_backslash;
    case ',': return scan_code::alt_comma;
    case '.': return scan_code::alt_period;
    case '/': return scan_code::alt_slash;
    case '\r': case '\n': return scan_code::alt_enter;
    case '\b': case 127: return scan_code::alt_backspace;
    case '\t': return scan_code::alt_tab;
    default: return -1;
    }
}

// The parameters of a CSI sequence in pending[2..count - 1): the first
// number and the modifier parameter behind a ";" (0 when there is none).
void csi_numbers(const key_decoder& d, int& number, int& modifiers) {
    number = 0;
    modifiers = 0;
    int* field = &number;
    for (std::size_t i = 2; i + 1 < d.count; ++i) {
        unsigned char c = d.pending[i];
        if (c == ';') {
            if (field == &modifiers) break;
            field = &modifiers;
        } else if (c >= '0' && c <= '9') {
            *field = *field < 1000 ? *field * 10 + (c - '0') : *field;   // no key has more digits
        }
    }
    modifiers = modifiers > 1 ? modifiers - 1 : 0;
}

void emit_extended(int scan_code, key_sink sink, void* context) {
    sink(0, context);
    sink(scan_code, context);
}

// Final letter of CSI/SS3 sequences without a number (ESC [ A, ESC O P ...).
int letter_key(unsigned char final) {
    switch (final) {
    case 'A': return scan_up;
    case 'B': return scan_down;
    case 'C': return scan_right;
    case 'D': return scan_left;
    case 'H': return scan_home;
    case 'F': return scan_end;
    case 'P': return scan_f1;
    case 'Q': return scan_f2;
    case 'R': return scan_f3;
    case 'S': return scan_f4;
    default: return -1;
    }
}

// ESC [ n ~ sequences (VT220 editing keys and function keys).
int tilde_key(int number) {
    switch (number) {
    case 1: case 7: return scan_home;
    case 2: return scan_insert;
    case 3: return scan_delete;
    case 4: case 8: return scan_end;
    case 5: return scan_page_up;
    case 6: return scan_page_down;
    case 11: return scan_f1;
    case 12: return scan_f2;
    case 13: return scan_f3;
    case 14: return scan_f4;
    case 15: return scan_f5;
    case 17: return scan_f6;
    case 18: return scan_f7;
    case 19: return scan_f8;
    case 20: return scan_f9;
    case 21: return scan_f10;
    case 23: return scan_f11;
    case 24: return scan_f12;
    // F13..F20: what the linux console (and xterm's F13 on) sends for
    // Shift-F1..F8.
    case 25: return dos_key::scan::shift_f1;
    case 26: return dos_key::scan::shift_f1 + 1;
    case 28: return dos_key::scan::shift_f1 + 2;
    case 29: return dos_key::scan::shift_f1 + 3;
    case 31: return dos_key::scan::shift_f1 + 4;
    case 32: return dos_key::scan::shift_f1 + 5;
    case 33: return dos_key::scan::shift_f1 + 6;
    case 34: return dos_key::scan::shift_f1 + 7;
    default: return -1;
    }
}

// The linux console's F1..F5: ESC [ [ A .. E.
int linux_function_key(unsigned char final) {
    return final >= 'A' && final <= 'E' ? scan_f1 + (final - 'A') : -1;
}

// A complete CSI sequence in pending[0..count): ESC [ params final.
void decode_csi(const key_decoder& d, key_sink sink, void* context) {
    unsigned char final = d.pending[d.count - 1];
    if (d.count == 4 && d.pending[2] == '[') {
        int key = linux_function_key(final);
        if (key >= 0) emit_extended(key, sink, context);
        return;
    }
    int number, modifiers;
    csi_numbers(d, number, modifiers);
    if (final == '~') {
        int key = tilde_key(number);
        if (key >= 0) emit_extended(with_modifiers(key, modifiers), sink, context);
        return;
    }
    if (final == 'Z') {   // Shift-Tab (back tab)
        emit_extended(scan_code::shift_tab, sink, context);
        return;
    }
    int key = letter_key(final);   // ESC [ 1 ; 5 D is Ctrl-Left
    if (key >= 0) emit_extended(with_modifiers(key, modifiers), sink, context);
}

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 0;
}

void decode_utf8(const key_decoder& d, key_sink sink, void* context) {
    unsigned lead_bits = d.count == 2 ? 0x1F : d.count == 3 ? 0x0F : 0x07;
    unsigned long code = d.pending[0] & lead_bits;
    for (std::size_t i = 1; i < d.count; ++i) code = (code << 6) | (d.pending[i] & 0x3F);
    int byte = unicode_to_cp437(static_cast<wchar_t>(code));
    if (byte >= 0) sink(byte, context);
}

void plain_byte(unsigned char byte, key_sink sink, void* context) {
    if (byte == 0) {   // Ctrl-@: the PC gives it as an extended key, 0 and 3
        emit_extended(3, sink, context);
        return;
    }
    if (byte == '\n') byte = '\r';   // Enter, whichever the terminal sends
    if (byte == 127) byte = '\b';    // Backspace key on most terminals
    sink(byte, context);
}

}  // namespace

bool key_decoder_pending(const key_decoder& decoder) { return decoder.count > 0; }

void key_decoder_flush(key_decoder& decoder, key_sink sink, void* context) {
    if (decoder.count == 1 && decoder.pending[0] == escape) sink(escape, context);
    // Nothing followed the introducer: it was Alt-O or Alt-[.
    if (decoder.count == 2 && decoder.pending[0] == escape) emit_extended(alt_key(decoder.pending[1]), sink, context);
    decoder.count = 0;
}

void key_decoder_feed(key_decoder& d, unsigned char byte, key_sink sink, void* context) {
    if (d.count == 0) {
        if (byte == escape || utf8_length(byte) > 0) {
            d.pending[d.count++] = byte;
        } else if (byte < 0x80) {
            plain_byte(byte, sink, context);
        }
        return;
    }
    if (d.pending[0] != escape) {   // UTF-8 continuation
        if ((byte & 0xC0) != 0x80) {
            d.count = 0;
            key_decoder_feed(d, byte, sink, context);
            return;
        }
        d.pending[d.count++] = byte;
        if (d.count == utf8_length(d.pending[0])) {
            decode_utf8(d, sink, context);
            d.count = 0;
        }
        return;
    }
    if (d.count == 1) {
        if (byte == '[' || byte == 'O') {
            d.pending[d.count++] = byte;
            return;
        }
        // Escape followed at once by a key is how a terminal sends Alt with
        // that key; with a key the PC has no Alt code for (another Escape),
        // it is the Escape key and then that key.
        d.count = 0;
        int alt = alt_key(byte);
        if (alt >= 0) {
            emit_extended(alt, sink, context);
            return;
        }
        sink(escape, context);
        key_decoder_feed(d, byte, sink, context);
        return;
    }
    if (d.pending[1] == 'O') {   // SS3: a modifier digit (ESC O 2 P), then one final byte
        if (byte >= '0' && byte <= '9' && d.count < sizeof d.pending) {
            d.pending[d.count++] = byte;
            return;
        }
        int modifiers = d.count > 2 ? d.pending[d.count - 1] - '0' - 1 : 0;
        int key = letter_key(byte);
        if (key >= 0) emit_extended(with_modifiers(key, modifiers > 0 ? modifiers : 0), sink, context);
        d.count = 0;
        return;
    }
    // CSI: parameters and intermediates, then a final byte 0x40..0x7E. The
    // linux console's ESC [ [ x takes one more byte.
    d.pending[d.count++] = byte;
    bool linux_prefix = d.count == 3 && byte == '[';
    bool final = !linux_prefix && byte >= 0x40 && byte <= 0x7E;
    if (final) {
        decode_csi(d, sink, context);
        d.count = 0;
    } else if (byte < 0x20 || byte > 0x7E || d.count == sizeof d.pending) {
        d.count = 0;   // not a key sequence: given up
    }
}
