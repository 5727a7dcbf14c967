# velk-fleet: its store is SQLite (one file, a station's own) or PostgreSQL
# through libpq (a fleet's); a log's first bytes are told apart by their
# SHA-256 from libcrypto. Its items are computed by velk-export's code.
if(TARGET velk_fleet_core)
  pkg_check_modules(VELK_FLEET_DB REQUIRED IMPORTED_TARGET sqlite3 libpq libcrypto)
  target_link_libraries(velk_fleet_core PUBLIC velk_export_core PkgConfig::VELK_FLEET_DB)

  # velk-fleet(1), and the service with its timer that loads a station's
  # logs into its own database.
  include(GNUInstallDirs)
  set(VELK_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/velk-fleet.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/velk-fleet-load.service.in
                 ${CMAKE_BINARY_DIR}/velk-fleet-load.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/velk-fleet-load.service ${CMAKE_SOURCE_DIR}/packaging/velk-fleet-load.timer
          DESTINATION lib/systemd/system)
endif()
