#include "mcp/server.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/runtime.hpp"

namespace morvane::mcp {

// Until the JSON-RPC loop lands: read standard input to its end and finish.
boost::asio::awaitable<void> serve_mcp(std::vector<std::string>) {
  co_await core::run_blocking([] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  });
}

}  // namespace morvane::mcp
