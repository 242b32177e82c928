// Binding of the tool page server's listener.
#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "mcp/page_server.hpp"

namespace morvane::mcp {

std::string start_page_server(const std::filesystem::path&) {
  namespace ip = boost::asio::ip;
  try {
    // Held until the process ends; nothing reads the connections yet.
    static auto* acceptor =
        new ip::tcp::acceptor(core::io(), ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    return "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port()) + "/";
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace morvane::mcp
