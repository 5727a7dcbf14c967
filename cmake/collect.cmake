# velk-fleet collect fetches the stations' JSON with libcurl (nlohmann-json
# reads it, header-only).
if(TARGET velk_fleet_core)
  pkg_check_modules(VELK_COLLECT_CURL REQUIRED IMPORTED_TARGET libcurl)
  target_link_libraries(velk_fleet_core PUBLIC PkgConfig::VELK_COLLECT_CURL)
endif()

# velk-web's fleet page reads the fleet database through velk-fleet's store.
if(TARGET velk_web_core AND TARGET velk_fleet_core)
  target_link_libraries(velk_web_core PUBLIC velk_fleet_core)
endif()
