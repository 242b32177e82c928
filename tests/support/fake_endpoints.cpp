#include "support/fake_endpoints.hpp"

#include <cstdlib>

namespace morvane::test {

std::filesystem::path use_fake_endpoints(const FakeServices& fake) {
  static files::TempDir dir("morvane-endpoints-");
  auto path = dir.path() / "endpoints.json";
  Json doc = Json::object();
  doc["caBundle"] = test_ca().ca_cert.string();
  doc["loopbackOnly"] = true;
  files::write_file_atomic(path, json::pretty(doc));
  ::setenv("MORVANE_ENDPOINTS", path.c_str(), 1);
  return path;
}

}  // namespace morvane::test
