# Reliability checks: the bad-input tests also give damaged print jobs to
# velk-prn's renderer library (cmake/print.cmake), which is linked once the
# test targets exist.
function(velk_reliability_late_links)
  if(TARGET test_badinput)
    target_link_libraries(test_badinput PRIVATE velk_prn_render)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velk_reliability_late_links)
