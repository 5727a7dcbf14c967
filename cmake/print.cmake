# Printing area: the print job renderer velk-prn.
#
# Its renderer (tools/velk-prn/render/) is a library of its own, because the
# printing tests decode what the printer module sends with the same code that
# the tool uses. The PNG and PDF writers use libpng and cairo.

pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

file(GLOB VELK_PRN_RENDER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/velk-prn/render/*.cpp)
add_library(velk_prn_render STATIC ${VELK_PRN_RENDER_SOURCES})
target_include_directories(velk_prn_render PUBLIC ${CMAKE_SOURCE_DIR}/tools/velk-prn)
# Under link-time optimisation GCC 12 reports false -Wstringop-overflow and
# -Wstringop-overread inside std::string for this code. It is not on a speed
# path, so it is built without.
set_property(TARGET velk_prn_render PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)

target_link_libraries(velk_prn_core PUBLIC velk_prn_render PkgConfig::PNG PkgConfig::CAIRO)
