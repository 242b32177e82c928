# The interface's own unit tests (vitest, ui/src/**/*.test.ts) run as one CTest test.
if(MORVANE_BUILD_TESTS)
  find_program(MORVANE_NPM_FOR_TESTS npm REQUIRED)
  add_test(NAME ui_unit
    COMMAND ${MORVANE_NPM_FOR_TESTS} run --silent test
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui_unit PROPERTIES LABELS unit TIMEOUT 300)
endif()
