# Graphics area: the 8x8 text font, taken at build time from Debian's
# console-setup-linux console fonts (public domain) and turned into a C++
# table in the build tree; no copy of the font lives in the repository.
#
# This file has two roles. Included by the top level, it adds the build rule.
# Run as a script (cmake -P) it does the conversion:
#   cmake -DPSF=<font.psf.gz> -DOUT=<font8x8.cpp> -P cmake/graphics.cmake
#
# The PSF1 format: magic 36 04, a mode byte (bit 0: 512 glyphs instead of
# 256, bit 1: a Unicode table follows), the glyph height in bytes (8 here),
# then the glyphs, one byte per row with the leftmost pixel in bit 7. The
# table lists, per glyph, little-endian 16-bit code points ended by FFFF;
# FFFE starts a combining sequence, which we skip. The table orders the
# glyphs by Unicode, so each byte of the PC character set (code page 437)
# is looked up by its Unicode code point.

if(CMAKE_SCRIPT_MODE_FILE)
  # Code page 437 as Unicode, byte 0 to 255 (bytes 0 and 255 are blanks).
  set(cp437
    0020 263A 263B 2665 2666 2663 2660 2022 25D8 25CB 25D9 2642 2640 266A 266B 263C
    25BA 25C4 2195 203C 00B6 00A7 25AC 21A8 2191 2193 2192 2190 221F 2194 25B2 25BC
    0020 0021 0022 0023 0024 0025 0026 0027 0028 0029 002A 002B 002C 002D 002E 002F
    0030 0031 0032 0033 0034 0035 0036 0037 0038 0039 003A 003B 003C 003D 003E 003F
    0040 0041 0042 0043 0044 0045 0046 0047 0048 0049 004A 004B 004C 004D 004E 004F
    0050 0051 0052 0053 0054 0055 0056 0057 0058 0059 005A 005B 005C 005D 005E 005F
    0060 0061 0062 0063 0064 0065 0066 0067 0068 0069 006A 006B 006C 006D 006E 006F
    0070 0071 0072 0073 0074 0075 0076 0077 0078 0079 007A 007B 007C 007D 007E 2302
    00C7 00FC 00E9 00E2 00E4 00E0 00E5 00E7 00EA 00EB 00E8 00EF 00EE 00EC 00C4 00C5
    00C9 00E6 00C6 00F4 00F6 00F2 00FB 00F9 00FF 00D6 00DC 00A2 00A3 00A5 20A7 0192
    00E1 00ED 00F3 00FA 00F1 00D1 00AA 00BA 00BF 2310 00AC 00BD 00BC 00A1 00AB 00BB
    2591 2592 2593 2502 2524 2561 2562 2556 2555 2563 2551 2557 255D 255C 255B 2510
    2514 2534 252C 251C 2500 253C 255E 255F 255A 2554 2569 2566 2560 2550 256C 2567
    2568 2564 2565 2559 2558 2552 2553 256B 256A 2518 250C 2588 2584 258C 2590 2580
    03B1 00DF 0393 03C0 03A3 03C3 00B5 03C4 03A6 0398 03A9 03B4 221E 03C6 03B5 2229
    2261 00B1 2265 2264 2320 2321 00F7 2248 00B0 2219 00B7 221A 207F 00B2 25A0 00A0)

  get_filename_component(out_dir "${OUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${out_dir}")
  set(raw "${OUT}.psf")
  execute_process(COMMAND gzip -dc "${PSF}" OUTPUT_FILE "${raw}" RESULT_VARIABLE gz)
  if(NOT gz EQUAL 0)
    message(FATAL_ERROR "cannot decompress ${PSF}")
  endif()
  file(READ "${raw}" hex HEX)
  file(REMOVE "${raw}")
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  if(size LESS 4)
    message(FATAL_ERROR "${PSF}: too short for a PSF1 font")
  endif()
  string(SUBSTRING "${hex}" 0 4 magic)
  string(SUBSTRING "${hex}" 4 2 mode_hex)
  string(SUBSTRING "${hex}" 6 2 height_hex)
  math(EXPR mode "0x${mode_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT magic STREQUAL "3604" OR NOT height EQUAL 8)
    message(FATAL_ERROR "${PSF}: not a PSF1 font with 8-row glyphs")
  endif()
  math(EXPR has_512 "${mode} & 1")
  math(EXPR has_table "${mode} & 2")
  if(has_512)
    set(glyphs 512)
  else()
    set(glyphs 256)
  endif()
  if(NOT has_table)
    message(FATAL_ERROR "${PSF}: no Unicode table, cannot place the glyphs")
  endif()
  math(EXPR table_start "4 + ${glyphs} * 8")
  if(size LESS table_start)
    message(FATAL_ERROR "${PSF}: truncated glyph data")
  endif()

  # Walk the Unicode table: glyph_of_<codepoint> = glyph index.
  set(glyph 0)
  set(pos ${table_start})
  set(in_sequence 0)
  while(pos LESS size AND glyph LESS glyphs)
    math(EXPR at "${pos} * 2")
    string(SUBSTRING "${hex}" ${at} 4 pair)
    string(SUBSTRING "${pair}" 0 2 lo)
    string(SUBSTRING "${pair}" 2 2 hi)
    string(TOUPPER "${hi}${lo}" cp)
    math(EXPR pos "${pos} + 2")
    if(cp STREQUAL "FFFF")
      math(EXPR glyph "${glyph} + 1")
      set(in_sequence 0)
    elseif(cp STREQUAL "FFFE")
      set(in_sequence 1)
    elseif(NOT in_sequence AND NOT DEFINED glyph_of_${cp})
      set(glyph_of_${cp} ${glyph})
    endif()
  endwhile()

  set(body "")
  set(byte 0)
  foreach(cp IN LISTS cp437)
    if(byte EQUAL 0 OR byte EQUAL 255)
      set(cp 0020)
    endif()
    if(DEFINED glyph_of_${cp})
      set(g ${glyph_of_${cp}})
    elseif(DEFINED glyph_of_003F)
      set(g ${glyph_of_003F})   # '?' stands for a character the font lacks
    else()
      set(g 0)
    endif()
    math(EXPR at "(4 + ${g} * 8) * 2")
    string(SUBSTRING "${hex}" ${at} 16 rows)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," rows "${rows}")
    string(APPEND body "    {${rows}},  // ${byte}: U+${cp}\n")
    math(EXPR byte "${byte} + 1")
  endforeach()

  get_filename_component(font_name "${PSF}" NAME)
  file(WRITE "${OUT}.tmp"
"// Generated at build time from ${font_name} (Debian console-setup-linux,
// public domain). Do not edit; see cmake/graphics.cmake.
#include \"platform/font8x8.h\"

const unsigned char font8x8[256][8] = {
${body}};
")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(VELK_FONT8X8_PSF "" CACHE FILEPATH "8x8 PSF1 console font for graphics text")
if(NOT VELK_FONT8X8_PSF)
  # Uni2 has every glyph of code page 437 but seven rare symbols (which
  # show as '?'); Lat15 lacks the box-drawing set.
  find_file(VELK_FONT8X8_FOUND NAMES Uni2-VGA8.psf.gz Lat15-VGA8.psf.gz Lat2-VGA8.psf.gz
    PATHS /usr/share/consolefonts NO_DEFAULT_PATH)
  if(NOT VELK_FONT8X8_FOUND)
    message(FATAL_ERROR "No 8x8 console font found in /usr/share/consolefonts: "
      "install Debian's console-setup-linux package (scripts/deps.sh does).")
  endif()
  set(VELK_FONT8X8_PSF "${VELK_FONT8X8_FOUND}")
endif()

set(VELK_FONT8X8_CPP "${CMAKE_BINARY_DIR}/generated/platform/font8x8.cpp")
add_custom_command(
  OUTPUT "${VELK_FONT8X8_CPP}"
  COMMAND "${CMAKE_COMMAND}" -DPSF=${VELK_FONT8X8_PSF} -DOUT=${VELK_FONT8X8_CPP}
          -P "${CMAKE_CURRENT_LIST_DIR}/graphics.cmake"
  DEPENDS "${VELK_FONT8X8_PSF}" "${CMAKE_CURRENT_LIST_DIR}/graphics.cmake"
  COMMENT "Embedding the 8x8 font from ${VELK_FONT8X8_PSF}"
  VERBATIM)
target_sources(velk_platform PRIVATE "${VELK_FONT8X8_CPP}")

