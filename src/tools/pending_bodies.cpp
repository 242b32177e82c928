// Bodies of the tools that this build doesn't carry yet: each fails with a clear error, so the
// agent learns at once that the tool can't help, and the call is answered like any failed tool.
#include "core/error.hpp"
#include "core/json.hpp"
#include "tools/bodies.hpp"

namespace morvane::tools {

namespace {

// Throws, so no body gets past it; for "check" the message reads "check isn't available in this
// version of Morvane". Each body passes its own name as a literal, which must follow a rename of
// the tool.
[[noreturn]] void unavailable(const char* tool) {
  throw Error(std::string(tool) + " isn't available in this version of Morvane");
}

}  // namespace

Task<std::string> check(tools::ToolContext&, PageArgs) {
  unavailable("check");
  // Never reached, but the co_return makes this function a coroutine: without it the throw would
  // leave the plain call instead of going through the task. The same holds for every body below.
  co_return std::string();
}
Task<std::string> copy_starter(tools::ToolContext&, std::string) {
  unavailable("copy_starter");
  co_return std::string();
}
Task<std::string> generate_design_system(tools::ToolContext&, Json) {
  unavailable("generate_design_system");
  co_return std::string();
}
Task<std::string> voice_preset(tools::ToolContext&, std::string, std::string) {
  unavailable("voice_preset");
  co_return std::string();
}
// The Json tools follow the same pattern; only the type of the unreached value differs, since
// co_return must match what the task yields.
Task<Json> search_photos(tools::ToolContext&, std::string, std::uint64_t) {
  unavailable("search_photos");
  co_return Json();
}
Task<Json> search_icons(tools::ToolContext&, std::string, std::optional<std::string>,
                        std::uint64_t) {
  unavailable("search_icons");
  co_return Json();
}
Task<Json> search_fonts(tools::ToolContext&, std::optional<std::string>, std::optional<std::string>,
                        std::uint64_t) {
  unavailable("search_fonts");
  co_return Json();
}
Task<Json> search_animations(tools::ToolContext&, std::string, std::uint64_t) {
  unavailable("search_animations");
  co_return Json();
}
Task<Json> brand_from_domain(tools::ToolContext&, std::string) {
  unavailable("brand_from_domain");
  co_return Json();
}
Task<Json> generate_image(tools::ToolContext&, std::string, std::string,
                          std::optional<std::string>) {
  unavailable("generate_image");
  co_return Json();
}
Task<Json> edit_image(tools::ToolContext&, std::string, std::string) {
  unavailable("edit_image");
  co_return Json();
}
// The parameters stay unnamed because no body reads them; their types still have to match the
// declaration callers compile against, or this becomes a separate overload.
Task<Json> generate_video(tools::ToolContext&, std::string, std::string, std::optional<std::string>,
                          std::uint64_t, bool) {
  unavailable("generate_video");
  co_return Json();
}
Task<std::string> open_pull_request(tools::ToolContext&, std::string, std::string,
                                    std::optional<std::string>) {
  unavailable("open_pull_request");
  co_return std::string();
}

}  // namespace morvane::tools
