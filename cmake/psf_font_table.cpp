// Build step: a PSF1 console font (gzip-compressed, as Debian ships them)
// to a C++ table of 256 glyphs in the order of the PC character set, each
// glyph placed by the Unicode code point that cp437_to_unicode gives its
// byte and the font's own Unicode table.
//
//   psf_font_table FONT.psf.gz OUT.cpp HEADER NAME
//
// PSF1: magic 36 04, a mode byte (bit 0: 512 glyphs instead of 256, bit 1:
// a Unicode table follows), the glyph height in bytes, then the glyphs, one
// byte per row with the leftmost pixel in bit 7. The table lists, per glyph,
// little-endian 16-bit code points ended by FFFF; FFFE starts a combining
// sequence, which is passed over.
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "psf_font_table: %s\n", text.c_str());
    return 1;
}

bool read_gzip(const char* path, std::vector<unsigned char>& bytes) {
    gzFile in = gzopen(path, "rb");
    if (!in) return false;
    unsigned char buffer[65536];
    int n;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool ok = n == 0;
    gzclose(in);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: psf_font_table FONT.psf.gz OUT.cpp HEADER NAME");
    const std::string font_path = argv[1], header = argv[3], name = argv[4];
    std::vector<unsigned char> psf;
    if (!read_gzip(argv[1], psf)) return fail(font_path + ": cannot read");
    if (psf.size() < 4 || psf[0] != 0x36 || psf[1] != 0x04) return fail(font_path + ": not a PSF1 font");
    const int mode = psf[2], height = psf[3];
    const std::size_t glyphs = (mode & 1) ? 512 : 256;
    const std::size_t table = 4 + glyphs * static_cast<std::size_t>(height);
    if (!(mode & 2)) return fail(font_path + ": no Unicode table, cannot place the glyphs");
    if (height < 1 || psf.size() < table) return fail(font_path + ": truncated glyph data");

    std::map<unsigned, std::size_t> glyph_of;   // the first glyph listed for a code point
    std::size_t glyph = 0;
    bool in_sequence = false;
    for (std::size_t at = table; at + 1 < psf.size() && glyph < glyphs; at += 2) {
        const unsigned cp = psf[at] | psf[at + 1] << 8;
        if (cp == 0xFFFF) {
            ++glyph;
            in_sequence = false;
        } else if (cp == 0xFFFE) {
            in_sequence = true;
        } else if (!in_sequence) {
            glyph_of.emplace(cp, glyph);
        }
    }

    std::string body;
    for (int byte = 0; byte < 256; ++byte) {
        // Bytes 0 and 255 show as blanks on the PC.
        const unsigned cp = byte == 0 || byte == 255 ? 0x20 : static_cast<unsigned>(cp437_to_unicode[byte]);
        auto found = glyph_of.find(cp);
        if (found == glyph_of.end()) found = glyph_of.find('?');   // '?' stands for a glyph the font lacks
        const std::size_t g = found == glyph_of.end() ? 0 : found->second;
        body += "    {";
        for (int row = 0; row < height; ++row) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x,", psf[4 + g * height + row]);
            body += hex;
        }
        char note[40];
        std::snprintf(note, sizeof note, "},  // %d: U+%04X\n", byte, cp);
        body += note;
    }

    const std::string font_name = font_path.substr(font_path.find_last_of('/') + 1);
    const std::string out_path = argv[2], temporary = out_path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return fail(temporary + ": cannot write");
    std::fprintf(out,
                 "// Generated at build time from %s (Debian console-setup-linux,\n"
                 "// public domain). Do not edit; see cmake/psf_font_table.cpp.\n"
                 "#include \"%s\"\n\n"
                 "const unsigned char %s[256][%d] = {\n%s};\n",
                 font_name.c_str(), header.c_str(), name.c_str(), height, body.c_str());
    if (std::fclose(out) != 0 || std::rename(temporary.c_str(), out_path.c_str()) != 0)
        return fail(out_path + ": cannot write");
    return 0;
}
