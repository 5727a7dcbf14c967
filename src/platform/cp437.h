// The PC character set (code page 437) as Unicode: the one table of it, for
// painting the text screen, taking typed characters, writing labels as
// UTF-8, and placing the glyphs of the graphics font at build time.
#pragma once

extern const wchar_t cp437_to_unicode[256];
// The CP437 byte of a Unicode character, or -1 when it has none.
int unicode_to_cp437(wchar_t character);
