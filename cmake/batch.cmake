# Batch printing: its tests and benchmark decode the printed pages with the
# print job renderer (velk_prn_render, made in print.cmake) and write their
# logs with velk-sim. The targets are made after this file is read, so the
# links are added once the top level is done.
function(velk_batch_late_links)
  foreach(target test_batch bench_batch)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE velk_prn_render)
      add_dependencies(${target} velk-sim velk-prn)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velk_batch_late_links)
