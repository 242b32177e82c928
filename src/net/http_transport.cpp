/*
 * Gathers the three outside-endpoint settings into one struct that owns its copies, so later
 * changes elsewhere don't reach it.
 */
#include "net/http_transport.hpp"

#include "core/endpoints.hpp"

namespace morvane::net {

TransportConfig load_transport_config() {
  TransportConfig out;
  out.ca_bundle = endpoints::ca_bundle();
  out.connect_to = endpoints::curl_connect_to();
  out.loopback_only = endpoints::loopback_only();
  return out;
}

}  // namespace morvane::net
