# The fuzz targets of the readers that take outside input (tests/fuzz/<name>/): built with clang's
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer apart from the rest of the build.
# Each program source is compiled once (-O1) into build/fuzz/obj and linked only into the targets
# that name it. Each target is one CTest test, fuzz_<name>: its regression inputs and seeds are
# replayed, then it fuzzes for MORVANE_FUZZ_SECONDS (see tests/fuzz/run.sh).
if(MORVANE_BUILD_TESTS)
  find_program(MORVANE_CLANGXX NAMES clang++ clang++-14)
  if(NOT MORVANE_CLANGXX)
    message(WARNING "clang++ not found: the fuzz targets are not built (scripts/install-deps.sh installs it)")
  else()
    set(MORVANE_FUZZ_SECONDS 20 CACHE STRING "How long CTest fuzzes each fuzz target after the replay")
    # The indirect-call check ("function") is left out: clang 14 can't emit it together with the
    # coverage instrumentation in coroutines ("Cannot represent a difference across sections").
    set(morvane_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize=function)
    set(morvane_fuzz_flags -std=c++20 -O1 -g -fsanitize=fuzzer-no-link ${morvane_fuzz_sanitizers}
        -fno-sanitize-recover=undefined -DNDEBUG -DBOOST_ASIO_NO_DEPRECATED
        -DBOOST_ASIO_DISABLE_BOOST_COROUTINE -DMORVANE_VERSION="${PROJECT_VERSION}"
        -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_SOURCE_DIR}/tests/fuzz)
    set(morvane_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
    set(morvane_fuzz_launcher ${CMAKE_CXX_COMPILER_LAUNCHER})

    # The fuzz objects share one precompiled header, the core's (the standard library, JSON and
    # Asio, which most of the readers include), built once with the same flags.
    set(morvane_fuzz_pch ${morvane_fuzz_dir}/pch.hpp.pch)
    add_custom_command(OUTPUT ${morvane_fuzz_pch}
      COMMAND ${morvane_fuzz_launcher} ${MORVANE_CLANGXX} ${morvane_fuzz_flags} -x c++-header
              -MD -MF ${morvane_fuzz_pch}.d -c ${CMAKE_SOURCE_DIR}/src/core/pch.hpp -o ${morvane_fuzz_pch}
      DEPENDS ${CMAKE_SOURCE_DIR}/src/core/pch.hpp
      DEPFILE ${morvane_fuzz_pch}.d
      COMMENT "Precompiling the fuzz targets' common headers"
      VERBATIM)

    # The object of one source (relative to the repository), compiled on first use.
    function(morvane_fuzz_object source out_var)
      string(REGEX REPLACE "[/.]" "_" key ${source})
      set(object ${morvane_fuzz_dir}/obj/${key}.o)
      get_property(known GLOBAL PROPERTY MORVANE_FUZZ_OBJECT_${key})
      if(NOT known)
        set_property(GLOBAL PROPERTY MORVANE_FUZZ_OBJECT_${key} TRUE)
        add_custom_command(OUTPUT ${object}
          COMMAND ${morvane_fuzz_launcher} ${MORVANE_CLANGXX} ${morvane_fuzz_flags}
                  -include-pch ${morvane_fuzz_pch}
                  -MD -MF ${object}.d -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
          DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${morvane_fuzz_pch}
          DEPFILE ${object}.d
          COMMENT "Compiling ${source} for the fuzz targets"
          VERBATIM)
      endif()
      set(${out_var} ${object} PARENT_SCOPE)
    endfunction()

    # morvane_fuzz_target(<name> SOURCES <repository-relative sources...> LIBS <-l flags...>)
    function(morvane_fuzz_target name)
      cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
      set(objects)
      foreach(source tests/fuzz/${name}/${name}_fuzz.cpp ${arg_SOURCES})
        morvane_fuzz_object(${source} object)
        list(APPEND objects ${object})
      endforeach()
      set(binary ${morvane_fuzz_dir}/${name}_fuzz)
      add_custom_command(OUTPUT ${binary}
        COMMAND ${MORVANE_CLANGXX} -fsanitize=fuzzer ${morvane_fuzz_sanitizers} ${objects} ${arg_LIBS}
                -licuuc -lcrypto -o ${binary}
        DEPENDS ${objects}
        COMMENT "Linking the fuzz target ${name}"
        VERBATIM)
      add_custom_target(fuzz_${name}_build ALL DEPENDS ${binary})
      add_test(NAME fuzz_${name}
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/run.sh ${binary} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}
                ${MORVANE_FUZZ_SECONDS})
      set_tests_properties(fuzz_${name} PROPERTIES LABELS "integration;fuzz" TIMEOUT 300)
    endfunction()

    morvane_fuzz_target(json SOURCES src/core/json.cpp src/core/text.cpp src/core/error.cpp)
    morvane_fuzz_target(mcp_line
      SOURCES src/mcp/jsonrpc.cpp src/tools/table.cpp src/tools/content.cpp src/core/json.cpp
              src/core/text.cpp src/core/error.cpp)
    morvane_fuzz_target(yaml
      SOURCES src/systems/yaml_subset.cpp src/core/json.cpp src/core/text.cpp src/core/files.cpp src/core/user_folder.cpp src/core/paths.cpp
              src/core/error.cpp)
    morvane_fuzz_target(fig
      SOURCES src/fig/container.cpp src/fig/kiwi.cpp src/fig/canvas.cpp src/fig/layers.cpp
              src/core/archive.cpp src/core/path_guard.cpp
              src/core/files.cpp src/core/user_folder.cpp src/core/paths.cpp src/core/error.cpp src/core/text.cpp src/core/json.cpp
      LIBS -larchive -lzstd -lz)
    morvane_fuzz_target(request_guard
      SOURCES src/servers/request_guard.cpp src/net/router.cpp src/net/file_responder.cpp
              src/net/content_types.cpp src/core/path_guard.cpp src/core/files.cpp src/core/user_folder.cpp src/core/paths.cpp src/core/runtime.cpp
              src/core/text.cpp
              src/core/error.cpp)
    morvane_fuzz_target(edits
      SOURCES src/pages/edits.cpp src/core/json.cpp src/core/text.cpp src/core/error.cpp)
    morvane_fuzz_target(upload_names
      SOURCES src/pages/uploads.cpp src/pages/storage.cpp src/core/path_guard.cpp src/core/files.cpp src/core/user_folder.cpp src/core/paths.cpp
              src/core/text.cpp src/core/error.cpp src/core/json.cpp)
  endif()
endif()
