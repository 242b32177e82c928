// How the shared HTTP client reaches the network: the CA bundle, the host-to-address mappings and
// whether only loopback connections are allowed. Read once, when the client is built, from the
// outside-endpoint configuration.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace morvane::net {

struct TransportConfig {
  std::optional<std::string> ca_bundle;  // PEM file of trusted authorities; none: the system's
  std::vector<std::string> connect_to;   // libcurl connect-to entries "HOST:PORT:ADDR:PORT"
  bool loopback_only = false;            // refuse every connection that leaves the machine
};

TransportConfig load_transport_config();

}  // namespace morvane::net
