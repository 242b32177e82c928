# The interface: ui/ is built with npm (vite) into the build folder, every file of the result is
# brotli-compressed by tools/embed-ui.mjs, and the generated assembly table (.incbin) is linked into
# morvane_core's users. src/app/ui_files.cpp looks files up and decodes them on demand.
enable_language(ASM)
find_program(MORVANE_NPM npm REQUIRED)
find_program(MORVANE_NODE node REQUIRED)

set(MORVANE_UI_SRC ${CMAKE_SOURCE_DIR}/ui)
set(MORVANE_UI_OUT ${CMAKE_BINARY_DIR}/ui/dist)
# The web bridge serves its own copy (ui/web, MORVANE_UI_DIST_DIR), so the files a browser loads do
# not depend on the folder the embedding step reads.
set(MORVANE_UI_WEB ${CMAKE_BINARY_DIR}/ui/web)
# The libraries the executable links or opens, for the licence list of the About section.
set(MORVANE_LINKED_PC ${MORVANE_PKG_MODULES} ${MORVANE_OPENED_PKG_MODULES} gtk+-3.0 webkit2gtk-4.1 libavcodec libavformat libavutil
  libswscale)
string(REPLACE ";" " " MORVANE_LINKED_PC_TEXT "${MORVANE_LINKED_PC}")
set(MORVANE_UI_GEN ${CMAKE_BINARY_DIR}/generated/ui)

file(GLOB_RECURSE MORVANE_UI_INPUTS CONFIGURE_DEPENDS
  ${MORVANE_UI_SRC}/src/* ${MORVANE_UI_SRC}/public/*)
list(APPEND MORVANE_UI_INPUTS
  ${MORVANE_UI_SRC}/index.html ${MORVANE_UI_SRC}/package.json ${MORVANE_UI_SRC}/vite.config.ts
  ${MORVANE_UI_SRC}/tsconfig.json ${MORVANE_UI_SRC}/build/assets-plugin.mjs)

# npm packages: scripts/npm-install.sh installs them when the lock file is newer than its stamp in
# node_modules, the same check scripts/install-deps.sh makes, so a fresh build folder leaves packages
# installed moments before as they are.
set(MORVANE_UI_NPM_STAMP ${MORVANE_UI_SRC}/node_modules/.morvane-installed)
add_custom_command(
  OUTPUT ${MORVANE_UI_NPM_STAMP}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/npm-install.sh ui
  DEPENDS ${MORVANE_UI_SRC}/package-lock.json ${MORVANE_UI_SRC}/package.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Checking the interface's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${MORVANE_UI_OUT}/index.html
  COMMAND ${CMAKE_COMMAND} -E env MORVANE_UI_OUT=${MORVANE_UI_OUT}
          "MORVANE_LINKED_PC=${MORVANE_LINKED_PC_TEXT}" MORVANE_VERSION=${PROJECT_VERSION}
          ${MORVANE_NPM} run --silent build -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MORVANE_UI_WEB}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${MORVANE_UI_OUT} ${MORVANE_UI_WEB}
  DEPENDS ${MORVANE_UI_INPUTS} ${MORVANE_UI_NPM_STAMP}
  WORKING_DIRECTORY ${MORVANE_UI_SRC}
  COMMENT "Building the interface (vite)"
  VERBATIM)

add_custom_command(
  OUTPUT ${MORVANE_UI_GEN}/ui_table.S
  COMMAND ${MORVANE_NODE} ${CMAKE_SOURCE_DIR}/tools/embed-ui.mjs ${MORVANE_UI_OUT} ${MORVANE_UI_GEN}
  DEPENDS ${MORVANE_UI_OUT}/index.html ${CMAKE_SOURCE_DIR}/tools/embed-ui.mjs
  COMMENT "Compressing and embedding the interface"
  VERBATIM)

add_library(morvane_ui_table STATIC ${MORVANE_UI_GEN}/ui_table.S)
target_link_libraries(morvane_core PUBLIC morvane_ui_table)


