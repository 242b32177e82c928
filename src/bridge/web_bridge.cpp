#include "bridge/web_bridge.hpp"

namespace morvane::bridge {

// Placeholder until the bridge server lands.
std::uint16_t start_web_bridge(std::shared_ptr<projects::ProjectRegistry>) { return 0; }
std::uint16_t bridge_port() { return 0; }

}  // namespace morvane::bridge
