// Where the page tools load pages from when the server is given a base: the project's preview
// server (pages asked for as stored, without the page bridge) and a running app given with --url
// (routes opened as they are, without a check in the project folder).
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "mcp/tool_server.hpp"
#include "net/http_server.hpp"
#include "servers/page_bridge.hpp"
#include "servers/preview_server.hpp"
#include "support/http_client.hpp"

using namespace morvane;
using test::ToolServer;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

class PageBases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::start_runtime(2); }
};

TEST_F(PageBases, PreviewPagesAreOpenedAsStored) {
  files::TempDir root("morvane-preview-base-");
  fs::path project = root.path() / "proj";
  fs::create_directories(project);
  std::ofstream(project / "deck.html") << "<!doctype html><html><head></head><body><p id=p>deck</p></body></html>";
  servers::configure_preview_servers([project](const std::string& id) -> std::optional<fs::path> {
    if (id == "proj") return project;
    return std::nullopt;
  });
  std::string base = servers::ensure_preview_server("proj");
  ASSERT_EQ(base.substr(base.size() - 8), "/p/proj/");
  auto port = static_cast<std::uint16_t>(std::stoi(base.substr(17, base.find('/', 17) - 17)));
  // Without the query the preview server adds the page bridge; the tools must not get it.
  auto injected = test::http_exchange(port, test::http_request("GET", "/p/proj/deck.html", port));
  ASSERT_NE(injected.body.find(servers::kBridgeScriptTag), std::string::npos);

  ToolServer server(project, {"--preview", base});
  Json r = server.call("inspect", {{"page", "deck.html"},
                                   {"script", "return [location.href, document.scripts.length, "
                                              "document.getElementById('p').textContent]"}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(json::parse(ToolServer::text_of(r)).value(),
            Json::array({base + "deck.html?raw=1", 0, "deck"}));
  // The page must still exist in the project folder.
  r = server.call("screenshot", {{"page", "missing.html"}});
  EXPECT_EQ(ToolServer::text_of(r), "missing.html doesn't exist in the project");
}

TEST_F(PageBases, ExplicitUrlRoutesAreOpenedWithoutACheck) {
  auto app = net::HttpServer::bind(0);
  net::Router router;
  router.add("GET", "/checkout", [](net::Request&) -> asio::awaitable<net::Response> {
    co_return net::Response::with_body(200, "text/html", "<!doctype html><h1 id=h>Checkout</h1>");
  });
  router.add("GET", "/", [](net::Request&) -> asio::awaitable<net::Response> {
    co_return net::Response::with_body(200, "text/html", "<!doctype html><h1 id=h>Home</h1>");
  });
  app->serve(std::move(router));
  const std::string url = "http://127.0.0.1:" + std::to_string(app->port()) + "//";
  files::TempDir empty("morvane-url-base-");  // no pages at all in the project folder

  ToolServer server(empty.path(), {"--url", url, "--preview", "http://127.0.0.1:9/p/x/"});
  const char* script = "return [location.href, document.getElementById('h').textContent]";
  const std::string origin = "http://127.0.0.1:" + std::to_string(app->port());
  Json r = server.call("inspect", {{"page", "/checkout"}, {"script", script}});
  EXPECT_EQ(json::parse(ToolServer::text_of(r)).value(),
            Json::array({origin + "/checkout", "Checkout"}))
      << r.dump();
  r = server.call("inspect", {{"script", script}});  // index.html is the app's root
  EXPECT_EQ(json::parse(ToolServer::text_of(r)).value(), Json::array({origin + "/", "Home"}))
      << r.dump();
  r = server.call("screenshot", {{"page", "././checkout"}, {"selector", "#h"}});
  EXPECT_FALSE(r.contains("isError")) << r.dump();
}

}  // namespace
