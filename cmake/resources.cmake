# Built-in plain texts: every file under resources/ is compiled into morvane_core as-is (the
# assembler's .incbin reads it at build time) and found by its path relative to resources/
# through core/resources.hpp. The page bridge is the exception: its modules under
# resources/page-bridge/ are bundled (vite, library mode, ui/page-bridge.config.ts) into one plain
# script, which is built in as "page-bridge.js". The two libraries that export runs inside the
# headless page come from the npm folder export-libs/ at build time, never from the network at run
# time: the PowerPoint writer's own bundle as "export/pptxgen.bundle.js" and the SVG converter
# bundled (vite, ui/export-libs.config.ts) into one plain script as "export/dom-to-svg.js".
file(GLOB_RECURSE MORVANE_RESOURCE_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/resources
  ${CMAKE_SOURCE_DIR}/resources/*)
list(FILTER MORVANE_RESOURCE_FILES EXCLUDE REGEX "^page-bridge/")
list(APPEND MORVANE_RESOURCE_FILES page-bridge.js export/pptxgen.bundle.js export/dom-to-svg.js)
list(SORT MORVANE_RESOURCE_FILES)

find_program(MORVANE_NPM npm REQUIRED)
file(GLOB MORVANE_BRIDGE_MODULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/page-bridge/*.js)
set(MORVANE_BRIDGE_DIR ${CMAKE_BINARY_DIR}/generated/page-bridge)
set(MORVANE_BRIDGE_SCRIPT ${MORVANE_BRIDGE_DIR}/page-bridge.js)
add_custom_command(
  OUTPUT ${MORVANE_BRIDGE_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E env MORVANE_BRIDGE_OUT=${MORVANE_BRIDGE_DIR}
          ${MORVANE_NPM} exec --no -- vite build --config page-bridge.config.ts --logLevel warn
  DEPENDS ${MORVANE_BRIDGE_MODULES} ${CMAKE_SOURCE_DIR}/ui/page-bridge.config.ts
          ${CMAKE_SOURCE_DIR}/ui/node_modules/.morvane-installed
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  COMMENT "Bundling the page bridge"
  VERBATIM)
# As a source of morvane_core the bundle is made before the table that embeds it is compiled.
target_sources(morvane_core PRIVATE ${MORVANE_BRIDGE_SCRIPT})

set(MORVANE_EXPORT_LIBS_SRC ${CMAKE_SOURCE_DIR}/export-libs)
set(MORVANE_EXPORT_LIBS_STAMP ${MORVANE_EXPORT_LIBS_SRC}/node_modules/.morvane-installed)
add_custom_command(
  OUTPUT ${MORVANE_EXPORT_LIBS_STAMP}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/npm-install.sh export-libs
  DEPENDS ${MORVANE_EXPORT_LIBS_SRC}/package-lock.json ${MORVANE_EXPORT_LIBS_SRC}/package.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Checking the export libraries' npm packages"
  VERBATIM)
set(MORVANE_EXPORT_LIBS_DIR ${CMAKE_BINARY_DIR}/generated/export-libs)
set(MORVANE_PPTX_SCRIPT ${MORVANE_EXPORT_LIBS_DIR}/pptxgen.bundle.js)
set(MORVANE_SVG_SCRIPT ${MORVANE_EXPORT_LIBS_DIR}/dom-to-svg.js)
add_custom_command(
  OUTPUT ${MORVANE_SVG_SCRIPT} ${MORVANE_PPTX_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E env MORVANE_EXPORT_LIBS_OUT=${MORVANE_EXPORT_LIBS_DIR}
          ${MORVANE_NPM} exec --no -- vite build --config export-libs.config.ts --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E copy
          ${MORVANE_EXPORT_LIBS_SRC}/node_modules/pptxgenjs/dist/pptxgen.bundle.js ${MORVANE_PPTX_SCRIPT}
  DEPENDS ${MORVANE_EXPORT_LIBS_SRC}/dom-to-svg-entry.js ${CMAKE_SOURCE_DIR}/ui/export-libs.config.ts
          ${MORVANE_EXPORT_LIBS_STAMP} ${CMAKE_SOURCE_DIR}/ui/node_modules/.morvane-installed
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  COMMENT "Bundling the export libraries"
  VERBATIM)
target_sources(morvane_core PRIVATE ${MORVANE_SVG_SCRIPT} ${MORVANE_PPTX_SCRIPT})

set(_res_asm "")
set(_res_table "")
set(_res_index 0)
set(_res_deps "")
foreach(_res ${MORVANE_RESOURCE_FILES})
  if(_res STREQUAL "page-bridge.js")
    set(_abs ${MORVANE_BRIDGE_SCRIPT})
  elseif(_res STREQUAL "export/pptxgen.bundle.js")
    set(_abs ${MORVANE_PPTX_SCRIPT})
  elseif(_res STREQUAL "export/dom-to-svg.js")
    set(_abs ${MORVANE_SVG_SCRIPT})
  else()
    set(_abs ${CMAKE_SOURCE_DIR}/resources/${_res})
  endif()
  list(APPEND _res_deps ${_abs})
  string(APPEND _res_asm
    "    \".balign 16\\n\"\n"
    "    \"morvane_res_${_res_index}_begin:\\n\"\n"
    "    \".incbin \\\"${_abs}\\\"\\n\"\n"
    "    \"morvane_res_${_res_index}_end:\\n\"\n"
    "    \".byte 0\\n\"\n")
  string(APPEND _res_table
    "extern \"C\" const char morvane_res_${_res_index}_begin[];\n"
    "extern \"C\" const char morvane_res_${_res_index}_end[];\n")
  math(EXPR _res_index "${_res_index} + 1")
endforeach()

set(_res_rows "")
set(_i 0)
foreach(_res ${MORVANE_RESOURCE_FILES})
  string(APPEND _res_rows "    {\"${_res}\", morvane_res_${_i}_begin, morvane_res_${_i}_end},\n")
  math(EXPR _i "${_i} + 1")
endforeach()

set(_res_globals "")
set(_i 0)
foreach(_res ${MORVANE_RESOURCE_FILES})
  string(APPEND _res_globals "    \".global morvane_res_${_i}_begin\\n.global morvane_res_${_i}_end\\n\"\n")
  math(EXPR _i "${_i} + 1")
endforeach()

set(_res_cpp ${CMAKE_BINARY_DIR}/generated/resources_table.cpp)
file(WRITE ${_res_cpp}.in "// Generated from resources/ by cmake/resources.cmake. Do not edit.
#include <string_view>

#include \"core/resources.hpp\"
#include \"resources_stamp.hpp\"

// The hash of every resource's bytes, kept in the object so that the table changes with them.
[[maybe_unused]] static const char kResourcesStamp[] = MORVANE_RESOURCES_STAMP;

__asm__(
    \".pushsection .rodata\\n\"
${_res_globals}${_res_asm}    \".popsection\\n\");

${_res_table}
namespace morvane::resources {
namespace {
struct Row {
  const char* name;
  const char* begin;
  const char* end;
};
const Row kRows[] = {
${_res_rows}    {nullptr, nullptr, nullptr},
};
}  // namespace

std::optional<std::string_view> find(std::string_view name) {
  for (const Row* r = kRows; r->name != nullptr; ++r) {
    if (name == r->name) return std::string_view(r->begin, static_cast<std::size_t>(r->end - r->begin));
  }
  return std::nullopt;
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  for (const Row* r = kRows; r->name != nullptr; ++r) out.emplace_back(r->name);
  return out;
}
}  // namespace morvane::resources
")
# Rewrite the real source only when its text changed, so a re-configure rebuilds nothing.
file(COPY_FILE ${_res_cpp}.in ${_res_cpp} ONLY_IF_DIFFERENT)
# The stamp header: rewritten (when its hash changes) whenever a resource file changes.
set(_res_list ${CMAKE_BINARY_DIR}/generated/resources_files.txt)
string(REPLACE ";" "\n" _res_lines "${_res_deps}")
file(WRITE ${_res_list}.in "${_res_lines}\n")
file(COPY_FILE ${_res_list}.in ${_res_list} ONLY_IF_DIFFERENT)
set(_res_stamp ${CMAKE_BINARY_DIR}/generated/resources_stamp.hpp)
add_custom_command(
  OUTPUT ${_res_stamp}
  COMMAND ${CMAKE_COMMAND} -DLIST=${_res_list} -DOUT=${_res_stamp} -P ${CMAKE_SOURCE_DIR}/tools/resources-stamp.cmake
  DEPENDS ${_res_deps} ${_res_list} ${CMAKE_SOURCE_DIR}/tools/resources-stamp.cmake
  COMMENT "Hashing the built-in resources"
  VERBATIM)
target_sources(morvane_core PRIVATE ${_res_cpp} ${_res_stamp})
# Compiled on its own, never inside a unity batch: a batch's object would not carry the files
# this source depends on, so a changed resource would rebuild nothing.
set_source_files_properties(${_res_cpp} PROPERTIES OBJECT_DEPENDS "${_res_deps};${_res_stamp}"
  SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
