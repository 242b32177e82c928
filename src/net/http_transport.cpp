#include "net/http_transport.hpp"

#include <cstdlib>

#include "core/files.hpp"
#include "core/json.hpp"

namespace morvane::net {

TransportConfig load_transport_config() {
  TransportConfig out;
  const char* file = std::getenv("MORVANE_ENDPOINTS");
  if (file == nullptr || *file == '\0') return out;
  auto text = files::read_file(file);
  auto doc = text ? json::parse(*text) : std::nullopt;
  if (!doc || !doc->is_object()) return out;
  if (auto ca = json::text_member(*doc, "caBundle")) out.ca_bundle = *ca;
  if (auto it = doc->find("loopbackOnly"); it != doc->end() && it->is_boolean())
    out.loopback_only = it->get<bool>();
  return out;
}

}  // namespace morvane::net
