# velk-fleet collect fetches the stations' JSON with libcurl (nlohmann-json
# reads it, header-only).
if(TARGET velk_fleet_core)
  pkg_check_modules(VELK_COLLECT_CURL REQUIRED IMPORTED_TARGET libcurl)
  target_link_libraries(velk_fleet_core PUBLIC PkgConfig::VELK_COLLECT_CURL)
endif()
