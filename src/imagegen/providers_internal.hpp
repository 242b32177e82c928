// Private to the imagegen room: the one request each image provider makes, and the requests they
// share.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "imagegen/image_generation.hpp"
#include "net/http_client.hpp"

namespace morvane::imagegen::detail {

constexpr std::chrono::seconds kImageLimit{120};
// Seedance takes one to three minutes for a clip and fal may queue it first.
constexpr std::chrono::seconds kVideoLimit{600};

inline bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// POST of `body` as compact JSON, written to a request file and sent from it
// (assets::http_post_json), with the caller's headers, then "Content-Type: application/json";
// the `sensitive` headers never follow a redirect to another host. Any status is a reply.
Task<net::HttpReply> post_json(net::HeaderList headers, std::string url, Json body,
                               std::vector<std::string> sensitive, std::chrono::seconds limit);

// A plain GET without headers of its own: the 2xx body, else "download failed (HTTP <status>)".
Task<std::string> get_bytes(std::string url, std::chrono::seconds limit);

// "<provider> refused the request (HTTP <status>): <detail>".
Error refusal(const net::HttpReply& reply, std::string_view provider);

// The request bodies, members in wire order.
Json gemini_body(const std::string& prompt, const std::string& aspect_ratio);
Json openai_body(const std::string& prompt, const std::string& aspect_ratio);
Json fal_image_body(const std::string& prompt, const std::string& aspect_ratio);

// Each provider's image bytes for the prompt; throws its failure.
Task<std::string> gemini_image(std::string key, std::string prompt, std::string aspect_ratio);
Task<std::string> openai_image(std::string key, std::string prompt, std::string aspect_ratio);
Task<std::string> fal_image(std::string key, std::string prompt, std::string aspect_ratio);

}  // namespace morvane::imagegen::detail
