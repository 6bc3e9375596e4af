# Included by the top CMakeLists: when clang is at hand, a CTest entry builds
# the GIF decoder's fuzz target with clang beside the main build and runs it
# for a few seconds. With -DPIXVANE_FUZZ=ON the fuzz directory adds its own.
if(NOT PIXVANE_FUZZ)
  find_program(PIXVANE_CLANGXX NAMES clang++ clang++-14)
  if(PIXVANE_CLANGXX)
    add_test(NAME fuzz_gif_decoder_short
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh --build ${CMAKE_BINARY_DIR}/fuzz-clang 5)
    set_tests_properties(fuzz_gif_decoder_short PROPERTIES TIMEOUT 900)
  endif()
endif()
