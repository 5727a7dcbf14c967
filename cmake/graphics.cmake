# Graphics area: the 8x8 text font, taken at build time from Debian's
# console-setup-linux console fonts (public domain) and turned into a C++
# table in the build tree by cmake/psf_font_table.cpp, which places each
# glyph by the PC character set's one table (src/platform/cp437.cpp); no copy
# of the font lives in the repository.

find_package(ZLIB REQUIRED)
add_executable(psf_font_table ${CMAKE_CURRENT_LIST_DIR}/psf_font_table.cpp ${CMAKE_SOURCE_DIR}/src/platform/cp437.cpp)
target_include_directories(psf_font_table PRIVATE ${VELK_INCLUDE_platform})
target_link_libraries(psf_font_table PRIVATE ZLIB::ZLIB)

# velk_embed_console_font(SIZE 8x8 TARGET lib HEADER folder/name.h TABLE name NAMES font.psf.gz ...)
# The first of NAMES found in /usr/share/consolefonts (or the cache setting
# VELK_FONT<SIZE>_PSF) becomes the table NAME in generated/<folder of
# HEADER>/<NAME>.cpp, a source of TARGET.
function(velk_embed_console_font)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SIZE;TARGET;HEADER;TABLE" "NAMES")
  string(TOUPPER "${arg_SIZE}" size)
  set(setting VELK_FONT${size}_PSF)
  set(${setting} "" CACHE FILEPATH "${arg_SIZE} PSF1 console font for ${arg_TABLE}")
  set(font "${${setting}}")
  if(NOT font)
    find_file(VELK_FONT${size}_FOUND NAMES ${arg_NAMES} PATHS /usr/share/consolefonts NO_DEFAULT_PATH)
    if(NOT VELK_FONT${size}_FOUND)
      message(FATAL_ERROR "No ${arg_SIZE} console font found in /usr/share/consolefonts: "
        "install Debian's console-setup-linux package (scripts/deps.sh does).")
    endif()
    set(font "${VELK_FONT${size}_FOUND}")
  endif()
  get_filename_component(folder "${arg_HEADER}" DIRECTORY)
  set(out "${CMAKE_BINARY_DIR}/generated/${folder}/${arg_TABLE}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated/${folder}"
    COMMAND psf_font_table ${font} ${out} ${arg_HEADER} ${arg_TABLE}
    DEPENDS "${font}" psf_font_table
    COMMENT "Embedding the ${arg_SIZE} font from ${font}"
    VERBATIM)
  target_sources(${arg_TARGET} PRIVATE "${out}")
endfunction()

# Uni2 has every glyph of code page 437 but seven rare symbols (which show
# as '?'); Lat15 lacks the box-drawing set.
velk_embed_console_font(SIZE 8x8 TARGET velk_platform HEADER platform/font8x8.h TABLE font8x8
                        NAMES Uni2-VGA8.psf.gz Lat15-VGA8.psf.gz Lat2-VGA8.psf.gz)
