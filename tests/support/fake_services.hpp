// The loopback fake of outside web services (tests/fakes/fake_services.js) for tests: a test CA
// made with openssl at test time, the fake started with that CA's server certificate, and its
// control routes (scripted answers, the log of received requests, the connection count).
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "core/json.hpp"

namespace morvane::test {

namespace fs = std::filesystem;

// A certificate authority and a server certificate for 127.0.0.1, localhost and *.fake.test,
// made once per test process in a private temporary folder.
struct TestCa {
  fs::path ca_cert;
  fs::path server_cert;
  fs::path server_key;
};
const TestCa& test_ca();

class FakeServices {
 public:
  FakeServices();  // starts the fake; throws std::runtime_error when it cannot
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  // "https://127.0.0.1:<port>" and "http://127.0.0.1:<port>", no trailing slash.
  std::string https_base() const;
  std::string http_base() const;

  void script(const Json& rules);  // appends answer rules (a JSON array)
  void reset();                    // forgets rules and log
  Json log() const;                // the requests received so far
  int connections() const;         // TLS connections accepted so far

 private:
  Json control(const std::string& method, const std::string& path, const std::string& body) const;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int https_port_ = 0;
  int http_port_ = 0;
};

}  // namespace morvane::test
