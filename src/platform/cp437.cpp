/*
 * Maps between code page 437 bytes and Unicode. Byte to character is a direct index into the
 * table; character to byte is answered by unicode_to_cp437, which searches the upper half of that
 * same table, so the two directions cannot drift apart.
 */
#include "platform/cp437.h"

const wchar_t cp437_to_unicode[256] = {
    L' ', L'☺', L'☻', L'♥', L'♦', L'♣', L'♠', L'•', L'◘', L'○', L'◙', L'♂', L'♀', L'♪', L'♫', L'☼',
    L'►', L'◄', L'↕', L'‼', L'¶', L'§', L'▬', L'↨', L'↑', L'↓', L'→', L'←', L'∟', L'↔', L'▲', L'▼',
    L' ', L'!', L'"', L'#', L'$', L'%', L'&', L'\'', L'(', L')', L'*', L'+', L',', L'-', L'.', L'/',
    L'0', L'1', L'2', L'3', L'4', L'5', L'6', L'7', L'8', L'9', L':', L';', L'<', L'=', L'>', L'?',
    L'@', L'A', L'B', L'C', L'D', L'E', L'F', L'G', L'H', L'I', L'J', L'K', L'L', L'M', L'N', L'O',
    L'P', L'Q', L'R', L'S', L'T', L'U', L'V', L'W', L'X', L'Y', L'Z', L'[', L'\\', L']', L'^', L'_',
    L'`', L'a', L'b', L'c', L'd', L'e', L'f', L'g', L'h', L'i', L'j', L'k', L'l', L'm', L'n', L'o',
    L'p', L'q', L'r', L's', L't', L'u', L'v', L'w', L'x', L'y', L'z', L'{', L'|', L'}', L'~', L'⌂',
    L'Ç', L'ü', L'é', L'â', L'ä', L'à', L'å', L'ç', L'ê', L'ë', L'è', L'ï', L'î', L'ì', L'Ä', L'Å',
    L'É', L'æ', L'Æ', L'ô', L'ö', L'ò', L'û', L'ù', L'ÿ', L'Ö', L'Ü', L'¢', L'£', L'¥', L'₧', L'ƒ',
    L'á', L'í', L'ó', L'ú', L'ñ', L'Ñ', L'ª', L'º', L'¿', L'⌐', L'¬', L'½', L'¼', L'¡', L'«', L'»',
    L'░', L'▒', L'▓', L'│', L'┤', L'╡', L'╢', L'╖', L'╕', L'╣', L'║', L'╗', L'╝', L'╜', L'╛', L'┐',
    L'└', L'┴', L'┬', L'├', L'─', L'┼', L'╞', L'╟', L'╚', L'╔', L'╩', L'╦', L'╠', L'═', L'╬', L'╧',
    L'╨', L'╤', L'╥', L'╙', L'╘', L'╒', L'╓', L'╫', L'╪', L'┘', L'┌', L'█', L'▄', L'▌', L'▐', L'▀',
    L'α', L'ß', L'Γ', L'π', L'Σ', L'σ', L'µ', L'τ', L'Φ', L'Θ', L'Ω', L'δ', L'∞', L'φ', L'ε', L'∩',
    L'≡', L'±', L'≥', L'≤', L'⌠', L'⌡', L'÷', L'≈', L'°', L'∙', L'·', L'√', L'ⁿ', L'²', L'■', L'\u00A0',
};

// ASCII from 32 to 126 is returned unchanged without a search. The rest is looked up at 128 to 255
// only, so a result is never a control code: Enter, 13, cannot come out of here. For example, é
// stands at index 130 and gives 130.
int unicode_to_cp437(wchar_t character) {
    if (character >= 32 && character < 127) return static_cast<int>(character);
    for (int i = 128; i < 256; ++i)
        if (cp437_to_unicode[i] == character) return i;
    return -1;
}
