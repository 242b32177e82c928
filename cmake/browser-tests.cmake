# Browser tests: every tests/browser/*.test.mjs runs as one CTest test (label browser) with node's
# test runner, driving the system's chromium through playwright-core (installed by
# scripts/install-deps.sh from tests/browser/package-lock.json). They learn the binary, the version it
# was built with and the page bridge bundle it embeds (made by cmake/resources.cmake).
if(MORVANE_BUILD_TESTS)
  enable_testing()
  find_program(MORVANE_NODE node REQUIRED)
  file(GLOB MORVANE_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/browser/*.test.mjs)
  foreach(browser_test ${MORVANE_BROWSER_TESTS})
    get_filename_component(browser_name ${browser_test} NAME_WE)
    add_test(NAME browser_${browser_name}
      COMMAND ${MORVANE_NODE} --test --test-reporter=spec ${browser_test}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/browser)
    # The program under test reads the shared test keyring (GitHub and integration secrets), so a
    # browser test never runs beside a test that writes the keyring's entries.
    set_tests_properties(browser_${browser_name} PROPERTIES LABELS browser TIMEOUT 300
      RESOURCE_LOCK keyring
      ENVIRONMENT "MORVANE_BINARY=$<TARGET_FILE:morvane>;MORVANE_VERSION=${PROJECT_VERSION};MORVANE_BRIDGE_SCRIPT=${CMAKE_BINARY_DIR}/generated/page-bridge/page-bridge.js")
  endforeach()
endif()
