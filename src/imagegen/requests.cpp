// The requests the image providers share, the preferred-provider setting and the names of the
// saved files.
#include <fcntl.h>
#include <unistd.h>

#include "account/stores.hpp"
#include "assets/requests.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "imagegen/providers_internal.hpp"

namespace morvane::imagegen {

namespace detail {

Task<net::HttpReply> post_json(net::HeaderList headers, std::string url, Json body,
                               std::vector<std::string> sensitive, std::chrono::seconds limit) {
  // Through the request file every provider request uses (written, sent from, removed).
  auto sending = assets::http_post_json(std::move(headers), std::move(url), std::move(body),
                                        std::move(sensitive), limit);
  co_return co_await std::move(sending);
}

Task<std::string> get_bytes(std::string url, std::chrono::seconds limit) {
  // Only the address is set; the empty list passed below means the request adds no headers of its
  // own, so no provider key travels with a download.
  net::HttpRequest request;
  request.url = std::move(url);
  auto sending = net::send_with_headers(std::move(request), {}, limit);
  net::HttpReply reply = co_await std::move(sending);
  // The check comes before the body is used, so the text of an error page is never handed back as
  // file bytes.
  if (!success(reply.status)) {
    throw Error("download failed (HTTP " + std::to_string(reply.status) + ")");
  }
  co_return std::move(reply.body);
}

Error refusal(const net::HttpReply& reply, std::string_view provider) {
  return assets::provider_error_text(reply, provider);
}

}  // namespace detail

const char* const kGeneratedImageNote =
    "Generated image: use it for illustration, hero art or product shots, never as a stand-in for "
    "a real photo of a real place or person.";

// An explicit provider returns before the settings are touched. Otherwise a missing data folder,
// settings that are no JSON object, or no text under the key lead to no preference, not to an
// error.
std::optional<std::string> image_provider_setting(const std::optional<std::string>& provider) {
  if (provider) return provider;
  auto dir = paths::app_data_dir();
  if (!dir) return std::nullopt;
  Json settings = account::read_json_store(*dir / "settings.json");
  if (!settings.is_object()) return std::nullopt;
  return json::text_member(settings, "imageProvider");
}

// Matches the ratio as exact text. Four wide ratios share one size, so "4:3" gets the same
// 1536x1024 as "21:9"; "1:1" and any unlisted text fall through to the square.
std::string openai_size(std::string_view aspect_ratio) {
  for (std::string_view wide : {"16:9", "21:9", "3:2", "4:3"}) {
    if (aspect_ratio == wide) return "1536x1024";
  }
  for (std::string_view tall : {"9:16", "2:3", "3:4"}) {
    if (aspect_ratio == tall) return "1024x1536";
  }
  return "1024x1024";
}

std::string image_data_url(std::string_view path_text, std::string_view bytes) {
  auto ends = [&](std::string_view tail) {
    // The length test must come first: the subtraction is unsigned and would wrap for a path
    // shorter than the ending.
    return path_text.size() >= tail.size() && path_text.substr(path_text.size() - tail.size()) == tail;
  };
  const char* mime = "image/png";
  if (ends(".jpg") || ends(".jpeg")) {
    mime = "image/jpeg";
  } else if (ends(".webp")) {
    mime = "image/webp";
  }
  return std::string("data:") + mime + ";base64," + text::base64_encode(bytes);
}

// A name of up to 80 bytes comes back unchanged, even an empty one. For a longer one, name[80]
// exists, so the loop below can look at the first byte left out to see whether the cut splits a
// character.
std::string capped_name(std::string_view name) {
  constexpr std::size_t kMax = 80;
  if (name.size() <= kMax) return std::string(name);
  std::size_t end = kMax;
  // Never cut inside a UTF-8 sequence: back up over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  std::string_view cut = name.substr(0, end);
  std::size_t dash = cut.rfind('-');
  // The threshold is 80 * 2 / 3 = 53 in whole numbers. A last dash at byte 60 shortens the name to
  // 60 bytes, while one at byte 40 is ignored because too much would be lost.
  if (dash != std::string_view::npos && dash >= kMax * 2 / 3) cut = cut.substr(0, dash);
  while (!cut.empty() && cut.back() == '-') cut.remove_suffix(1);
  // A long name made only of dashes is stripped to nothing, and this keeps the result from being
  // empty.
  return cut.empty() ? std::string("image") : std::string(cut);
}

std::string edited_image_name(std::string_view path_text, std::string_view suffix) {
  std::filesystem::path p{std::string(path_text)};
  std::filesystem::path last = p.filename();
  std::string stem;
  // For "img/cat.final.jpg" the stem is "cat.final". A path ending in a slash has an empty last
  // component, and "." or ".." names no file, so these leave the stem empty for the fallback
  // below.
  if (!last.empty() && last != "." && last != "..") stem = last.stem().string();
  if (stem.empty()) stem = "image";
  // Invalid UTF-8 in the name becomes U+FFFD, so the new name is always text.
  stem = text::utf8_lossy(stem);
  // The cap applies to the stem alone. The dash and suffix come on top, so the suffix is never cut
  // off and the whole may exceed 80 bytes.
  return capped_name(stem) + "-" + std::string(suffix);
}

}  // namespace morvane::imagegen
