// Bodies of the tools that this build doesn't carry yet: each fails with a clear error, so the
// agent learns at once that the tool can't help, and the call is answered like any failed tool.
#include "core/error.hpp"
#include "core/json.hpp"
#include "tools/bodies.hpp"

namespace morvane::tools {

namespace {

[[noreturn]] void unavailable(const char* tool) {
  throw Error(std::string(tool) + " isn't available in this version of Morvane");
}

}  // namespace

Task<std::string> check(mcp::ToolContext&, PageArgs) {
  unavailable("check");
  co_return std::string();
}
Task<std::string> copy_starter(mcp::ToolContext&, std::string) {
  unavailable("copy_starter");
  co_return std::string();
}
Task<std::string> generate_design_system(mcp::ToolContext&, Json) {
  unavailable("generate_design_system");
  co_return std::string();
}
Task<std::string> voice_preset(mcp::ToolContext&, std::string, std::string) {
  unavailable("voice_preset");
  co_return std::string();
}
Task<Json> search_photos(mcp::ToolContext&, std::string, std::uint64_t) {
  unavailable("search_photos");
  co_return Json();
}
Task<Json> search_icons(mcp::ToolContext&, std::string, std::optional<std::string>,
                        std::uint64_t) {
  unavailable("search_icons");
  co_return Json();
}
Task<Json> search_fonts(mcp::ToolContext&, std::optional<std::string>, std::optional<std::string>,
                        std::uint64_t) {
  unavailable("search_fonts");
  co_return Json();
}
Task<Json> search_animations(mcp::ToolContext&, std::string, std::uint64_t) {
  unavailable("search_animations");
  co_return Json();
}
Task<Json> brand_from_domain(mcp::ToolContext&, std::string) {
  unavailable("brand_from_domain");
  co_return Json();
}
Task<Json> generate_image(mcp::ToolContext&, std::string, std::string,
                          std::optional<std::string>) {
  unavailable("generate_image");
  co_return Json();
}
Task<Json> edit_image(mcp::ToolContext&, std::string, std::string) {
  unavailable("edit_image");
  co_return Json();
}
Task<Json> generate_video(mcp::ToolContext&, std::string, std::string, std::optional<std::string>,
                          std::uint64_t, bool) {
  unavailable("generate_video");
  co_return Json();
}
Task<std::string> open_pull_request(mcp::ToolContext&, std::string, std::string,
                                    std::optional<std::string>) {
  unavailable("open_pull_request");
  co_return std::string();
}

}  // namespace morvane::tools
