# velk-web: the station's logs in a web browser. libmicrohttpd serves HTTP,
# nlohmann-json writes the JSON, libcrypto gives SHA-256 and the constant-time
# comparison. The tool target is made by the top level's tools loop; its
# library velk_web_core is what the tests, the fuzz target and the benchmark
# link.
pkg_check_modules(VELK_WEB_MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(VELK_WEB_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(velk_web_core PUBLIC velk_export_core PkgConfig::VELK_WEB_MHD PkgConfig::VELK_WEB_CRYPTO
                      nlohmann_json::nlohmann_json)

# velk-web(1) and the service unit, installed beside velk's.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velk-web.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(VELK_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${CMAKE_SOURCE_DIR}/packaging/velk-web.service.in ${CMAKE_BINARY_DIR}/velk-web.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velk-web.service DESTINATION lib/systemd/system)
