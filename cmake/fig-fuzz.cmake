# The fuzz target of the Figma canvas decoding (tests/fig/fuzz/): built with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer apart from the rest of the build, and run as one
# CTest test for a bounded time (MORVANE_FIG_FUZZ_SECONDS, default 60).
if(MORVANE_BUILD_TESTS)
  find_program(MORVANE_CLANGXX NAMES clang++ clang++-14)
  if(NOT MORVANE_CLANGXX)
    message(WARNING "clang++ not found: the Figma fuzz target is not built (scripts/install-deps.sh installs it)")
  else()
    set(MORVANE_FIG_FUZZ_SECONDS 60 CACHE STRING "How long CTest runs the Figma fuzz target")
    set(fig_fuzz_sources
      ${CMAKE_SOURCE_DIR}/tests/fig/fuzz/fig_fuzz.cpp
      ${CMAKE_SOURCE_DIR}/src/fig/kiwi.cpp
      ${CMAKE_SOURCE_DIR}/src/fig/canvas.cpp
      ${CMAKE_SOURCE_DIR}/src/fig/layers.cpp
      ${CMAKE_SOURCE_DIR}/src/core/error.cpp
      ${CMAKE_SOURCE_DIR}/src/core/text.cpp
      ${CMAKE_SOURCE_DIR}/src/core/json.cpp)
    file(GLOB fig_fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/fig/*.hpp ${CMAKE_SOURCE_DIR}/src/core/*.hpp)
    set(fig_fuzz_binary ${CMAKE_BINARY_DIR}/fig_canvas_fuzz)
    add_custom_command(OUTPUT ${fig_fuzz_binary}
      COMMAND ${MORVANE_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
              -fno-sanitize-recover=undefined -DNDEBUG -I${CMAKE_SOURCE_DIR}/src ${fig_fuzz_sources}
              -lzstd -lz -licuuc -lcrypto -o ${fig_fuzz_binary}
      DEPENDS ${fig_fuzz_sources} ${fig_fuzz_headers}
      COMMENT "Building the Figma fuzz target with clang (libFuzzer, ASan, UBSan)"
      VERBATIM)
    add_custom_target(fig_fuzz ALL DEPENDS ${fig_fuzz_binary})
    add_test(NAME fig_fuzz
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fig/fuzz/run.sh ${fig_fuzz_binary} ${MORVANE_FIG_FUZZ_SECONDS})
    set_tests_properties(fig_fuzz PROPERTIES LABELS integration TIMEOUT 300)
  endif()
endif()
