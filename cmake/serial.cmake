# The serial tests and benchmark start the built counter simulator, so it
# must be built first. Deferred to the end of the top level, when the test
# and benchmark targets exist.
function(velk_serial_depend_on_simulator)
  foreach(target test_serial bench_serial)
    if(TARGET ${target} AND TARGET velk-sim)
      add_dependencies(${target} velk-sim)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velk_serial_depend_on_simulator)
