# Browser tests: every tests/browser/*.test.mjs runs as one CTest test (label browser) with node's
# test runner, driving the system's chromium through playwright-core (installed by
# scripts/install-deps.sh from tests/browser/package-lock.json). They learn the binary, the version it
# was built with and the page bridge bundle it embeds (made by cmake/resources.cmake).
if(MORVANE_BUILD_TESTS)
  enable_testing()
  find_program(MORVANE_NODE node REQUIRED)
  # Each runs in a D-Bus session with a Secret Service and keyring of its own (scripts/with-keyring.sh),
  # so what the program under test reads from the keyring is only what the test itself stored, and
  # browser tests run beside each other and beside the tests that write the shared test keyring.
  # Files named *.own-keyring.mjs (tests that read back what the keyring holds) run the same way.
  find_program(MORVANE_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  file(GLOB MORVANE_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/browser/*.test.mjs
       ${CMAKE_SOURCE_DIR}/tests/browser/*.own-keyring.mjs)
  foreach(browser_test ${MORVANE_BROWSER_TESTS})
    get_filename_component(browser_name ${browser_test} NAME)
    string(REGEX REPLACE "\\.(test|own-keyring)\\.mjs$" "" browser_name ${browser_name})
    add_test(NAME browser_${browser_name}
      COMMAND ${MORVANE_DBUS_RUN_SESSION} -- bash ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
              ${MORVANE_NODE} --test --test-reporter=spec ${browser_test}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/browser)
    # Each holds a browser, the program and node busy at once: it counts as two of ctest's slots, so
    # on a small machine they don't crowd each other past their time; and they start first, as the
    # longest tests, so the short ones fill the gaps instead of the browser tests running last.
    set_tests_properties(browser_${browser_name} PROPERTIES LABELS browser TIMEOUT 300 PROCESSORS 2 COST 1000
      ENVIRONMENT "MORVANE_BINARY=$<TARGET_FILE:morvane>;MORVANE_VERSION=${PROJECT_VERSION};MORVANE_BRIDGE_SCRIPT=${CMAKE_BINARY_DIR}/generated/page-bridge/page-bridge.js")
  endforeach()
endif()
