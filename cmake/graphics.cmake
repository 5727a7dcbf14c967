# Graphics area: the 8x8 text font, taken at build time from Debian's
# console-setup-linux console fonts (public domain) and turned into a C++
# table in the build tree by cmake/psf_font_table.cpp, which places each
# glyph by the PC character set's one table (src/platform/cp437.cpp); no copy
# of the font lives in the repository.

find_package(ZLIB REQUIRED)
add_executable(psf_font_table ${CMAKE_CURRENT_LIST_DIR}/psf_font_table.cpp ${CMAKE_SOURCE_DIR}/src/platform/cp437.cpp)
target_include_directories(psf_font_table PRIVATE ${VELK_INCLUDE_platform})
target_link_libraries(psf_font_table PRIVATE ZLIB::ZLIB)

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
  COMMAND psf_font_table ${VELK_FONT8X8_PSF} ${VELK_FONT8X8_CPP} platform/font8x8.h font8x8
  DEPENDS "${VELK_FONT8X8_PSF}" psf_font_table
  COMMENT "Embedding the 8x8 font from ${VELK_FONT8X8_PSF}"
  VERBATIM)
target_sources(velk_platform PRIVATE "${VELK_FONT8X8_CPP}")

