// The tool bodies behind the dispatcher, each with the arguments the dispatcher read for it.
// A body answers with its content items, a text (one text item) or a JSON value (one text item of
// pretty JSON); it fails by throwing Error.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::tools {
struct ToolContext;
}

namespace morvane::tools {

template <class T>
using Task = boost::asio::awaitable<T>;

struct PageArgs {
  std::string page;
  std::uint32_t width = 1440;
  std::uint32_t height = 900;
};

// Page tools: the content items (screenshot) or the value (inspect) or the text (check).
Task<Json> screenshot(tools::ToolContext& ctx, PageArgs page, bool full_page,
                      std::optional<std::string> selector);
Task<Json> inspect(tools::ToolContext& ctx, PageArgs page, std::string script);
Task<std::string> check(tools::ToolContext& ctx, PageArgs page);

// Project-content tools.
Task<std::string> copy_starter(tools::ToolContext& ctx, std::string kind);
Task<std::string> generate_design_system(tools::ToolContext& ctx, Json arguments);
Task<std::string> voice_preset(tools::ToolContext& ctx, std::string preset, std::string brand);

// Searches.
Task<Json> search_photos(tools::ToolContext& ctx, std::string query, std::uint64_t count);
Task<Json> search_icons(tools::ToolContext& ctx, std::string query, std::optional<std::string> set,
                        std::uint64_t count);
Task<Json> search_fonts(tools::ToolContext& ctx, std::optional<std::string> query,
                        std::optional<std::string> category, std::uint64_t count);
Task<Json> search_animations(tools::ToolContext& ctx, std::string query, std::uint64_t count);
Task<Json> brand_from_domain(tools::ToolContext& ctx, std::string domain);

// Generation.
Task<Json> generate_image(tools::ToolContext& ctx, std::string prompt, std::string aspect_ratio,
                          std::optional<std::string> provider);
Task<Json> edit_image(tools::ToolContext& ctx, std::string path, std::string operation);
Task<Json> generate_video(tools::ToolContext& ctx, std::string prompt, std::string aspect_ratio,
                          std::optional<std::string> image, std::uint64_t duration, bool audio);

// Hand-off.
Task<std::string> open_pull_request(tools::ToolContext& ctx, std::string title, std::string body,
                                    std::optional<std::string> branch);

}  // namespace morvane::tools
