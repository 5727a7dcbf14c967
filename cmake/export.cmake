# velk-export: its PDF of charts is drawn with cairo. The tool target is made
# by the top level's tools loop before the area files are read.
pkg_check_modules(VELK_EXPORT_CAIRO REQUIRED IMPORTED_TARGET cairo)
if(TARGET velk-export)
  target_link_libraries(velk-export PRIVATE PkgConfig::VELK_EXPORT_CAIRO)
endif()

# The export tests start velk, velk-sim and velk-export; the benchmark too.
function(velk_export_late_links)
  foreach(target test_export bench_export)
    if(TARGET ${target})
      add_dependencies(${target} velk velk-sim velk-export)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velk_export_late_links)

# The README's picture of the menu (docs/images/make-images.sh); built on
# request only, never installed.
add_executable(velk-doc-menu EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/docs/images/menu_png.cpp)
target_link_libraries(velk-doc-menu PRIVATE velk_system velk_host velk_platform)

# The export's line reader and data-line summary are tested on their own as
# well, compiled into the export tests from the tool's sources.
function(velk_export_unit_sources)
  if(TARGET test_export)
    target_sources(test_export PRIVATE ${CMAKE_SOURCE_DIR}/tools/velk-export/data_line.cpp
                                       ${CMAKE_SOURCE_DIR}/tools/velk-export/log_lines.cpp)
    target_include_directories(test_export PRIVATE ${CMAKE_SOURCE_DIR}/tools/velk-export)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velk_export_unit_sources)

# velk-export(1), installed beside velk(1).
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velk-export.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
