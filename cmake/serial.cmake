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

# The benchmark starts velk-sim with the tests' process helpers.
function(velk_serial_bench_helpers)
  if(TARGET bench_serial)
    target_sources(bench_serial PRIVATE ${CMAKE_SOURCE_DIR}/tests/serial/child_process.cpp)
    target_include_directories(bench_serial PRIVATE ${CMAKE_SOURCE_DIR}/tests/serial)
    add_dependencies(bench_serial velk)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velk_serial_bench_helpers)
