# kyv_add_fuzz_target(<name> <source>...): a libFuzzer binary in <build>/fuzz/
# linked with the daemon's code; scripts/fuzz.sh runs every binary found there.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "Fuzz targets need clang (configure with CXX=clang++)")
endif()
# Every fuzz target (scripts/test.sh builds only these).
add_custom_target(kyv_fuzz)
function(kyv_add_fuzz_target name)
  add_executable(${name} ${ARGN})
  add_dependencies(kyv_fuzz ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE kyv_core)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
