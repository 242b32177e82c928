// Points the program's outside endpoints at the loopback fake services: writes an endpoints file
// (every base address at the fake, the test CA as the trusted bundle, loopback-only traffic) and
// names it in MORVANE_ENDPOINTS. Call it before the first outgoing request of the test process.
#pragma once
#include <filesystem>

#include "core/json.hpp"
#include "support/fake_services.hpp"

namespace morvane::test {

// Returns the path of the endpoints file written.
// `extra` entries (name -> value) are added to the endpoints, for example an update key.
// `connect_to` entries (host[:port] -> loopback address) send connections to hosts named by
// outside data, such as a company's website "acme.fake.test", to the fake.
std::filesystem::path use_fake_endpoints(const FakeServices& fake, const Json& extra = Json::object(),
                                         const Json& connect_to = Json::object());

}  // namespace morvane::test
