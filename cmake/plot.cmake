# Plotting area: the end-to-end tests and the benchmarks start velk-sim to
# write their log files, so it is built before them. Their targets are made
# after this file is read (tests/ and bench/ come later), so the dependencies
# are added when the top level has been processed.
function(velk_plot_late_links)
  foreach(target test_plot bench_plot)
    if(TARGET ${target} AND TARGET velk-sim)
      add_dependencies(${target} velk-sim velk)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velk_plot_late_links)
