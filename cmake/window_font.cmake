# The window's text screen: an 8x16 VGA console font from Debian's
# console-setup-linux, turned into a table in PC character set order at
# build time by the same step as the graphics font (cmake/graphics.cmake).

set(VELK_FONT8X16_PSF "" CACHE FILEPATH "8x16 PSF1 console font for the window's text screen")
if(NOT VELK_FONT8X16_PSF)
  find_file(VELK_FONT8X16_FOUND NAMES Uni2-VGA16.psf.gz Lat15-VGA16.psf.gz Lat2-VGA16.psf.gz
    PATHS /usr/share/consolefonts NO_DEFAULT_PATH)
  if(NOT VELK_FONT8X16_FOUND)
    message(FATAL_ERROR "No 8x16 console font found in /usr/share/consolefonts: "
      "install Debian's console-setup-linux package (scripts/deps.sh does).")
  endif()
  set(VELK_FONT8X16_PSF "${VELK_FONT8X16_FOUND}")
endif()

set(VELK_FONT8X16_CPP "${CMAKE_BINARY_DIR}/generated/host/font8x16.cpp")
add_custom_command(
  OUTPUT "${VELK_FONT8X16_CPP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated/host"
  COMMAND psf_font_table ${VELK_FONT8X16_PSF} ${VELK_FONT8X16_CPP} host/font8x16.h font8x16
  DEPENDS "${VELK_FONT8X16_PSF}" psf_font_table
  COMMENT "Embedding the 8x16 font from ${VELK_FONT8X16_PSF}"
  VERBATIM)
target_sources(velk_host PRIVATE "${VELK_FONT8X16_CPP}")
