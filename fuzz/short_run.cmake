# Included by the top CMakeLists: when clang is at hand, one CTest entry
# builds the fuzz targets with clang beside the main build, and one entry
# per target runs it for a few seconds. With -DPIXVANE_FUZZ=ON the fuzz
# directory adds its own.
if(NOT PIXVANE_FUZZ)
  find_program(PIXVANE_CLANGXX NAMES clang++ clang++-14)
  if(PIXVANE_CLANGXX)
    set(fuzz_build ${CMAKE_BINARY_DIR}/fuzz-clang)
    add_test(NAME fuzz_build
      COMMAND sh -c "${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${fuzz_build} -DCMAKE_CXX_COMPILER=${PIXVANE_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && ${CMAKE_COMMAND} --build ${fuzz_build} -j4 >/dev/null")
    set_tests_properties(fuzz_build PROPERTIES TIMEOUT 900 FIXTURES_SETUP fuzz_targets)
    file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/targets.txt fuzz_targets REGEX "^[a-z]")
    foreach(target ${fuzz_targets})
      add_test(NAME ${target}_short COMMAND ${CMAKE_CURRENT_LIST_DIR}/short_run.sh ${fuzz_build}/${target} 5)
      set_tests_properties(${target}_short PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED fuzz_targets)
    endforeach()
  endif()
endif()
