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
    if (final == '~') {
        int number = 0;
        for (std::size_t i = 2; i < d.count - 1 && d.pending[i] >= '0' && d.pending[i] <= '9'; ++i)
            number = number < 1000 ? number * 10 + (d.pending[i] - '0') : number;   // no key has more digits
        int key = tilde_key(number);
        if (key >= 0) emit_extended(key, sink, context);
        return;
    }
    int key = letter_key(final);   // modifiers (ESC [ 1 ; 5 A) are ignored
    if (key >= 0) emit_extended(key, sink, context);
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
        // Escape followed by something else: the Escape key, then that key.
        sink(escape, context);
        d.count = 0;
        key_decoder_feed(d, byte, sink, context);
        return;
    }
    if (d.pending[1] == 'O') {   // SS3: one final byte
        int key = letter_key(byte);
        if (key >= 0) emit_extended(key, sink, context);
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
