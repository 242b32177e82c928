# Built-in plain texts: every file under resources/ is compiled into morvane_core as-is (the
# assembler's .incbin reads it at build time) and found by its path relative to resources/
# through core/resources.hpp. The page bridge is the exception: its modules under
# resources/page-bridge/ are bundled (vite, library mode, ui/page-bridge.config.ts) into one plain
# script, which is built in as "page-bridge.js".
file(GLOB_RECURSE MORVANE_RESOURCE_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/resources
  ${CMAKE_SOURCE_DIR}/resources/*)
list(FILTER MORVANE_RESOURCE_FILES EXCLUDE REGEX "^page-bridge/")
list(APPEND MORVANE_RESOURCE_FILES page-bridge.js)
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

set(_res_asm "")
set(_res_table "")
set(_res_index 0)
set(_res_deps "")
foreach(_res ${MORVANE_RESOURCE_FILES})
  if(_res STREQUAL "page-bridge.js")
    set(_abs ${MORVANE_BRIDGE_SCRIPT})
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
target_sources(morvane_core PRIVATE ${_res_cpp})
set_source_files_properties(${_res_cpp} PROPERTIES OBJECT_DEPENDS "${_res_deps}"
  SKIP_PRECOMPILE_HEADERS ON)
