# velk-export: its PDF of charts is drawn with cairo. The tool target is made
# by the top level's tools loop before the area files are read; its library
# velk_export_core is what other tools, tests and benchmarks link.
pkg_check_modules(VELK_EXPORT_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(velk_export_core PUBLIC PkgConfig::VELK_EXPORT_CAIRO)

# The README's picture of the menu (docs/images/make-images.sh); built on
# request only, never installed.
add_executable(velk-doc-menu EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/docs/images/menu_png.cpp)
target_link_libraries(velk-doc-menu PRIVATE velk_system velk_host velk_platform)

# velk-export(1), installed beside velk(1).
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velk-export.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
