// Loopback fake of the web-font stylesheet service, for tests whose pages import their fonts the
// way users' pages do ("/css2?family=Name:axes@ranges&family=...&display=swap"). It answers the
// stylesheet with @font-face rules for the families asked for, under exactly the names asked for,
// and serves the font files those rules name from its own address (with the CORS header that
// cross-origin fonts need). The faces are the real ones, taken from the font packages installed
// in tests/fakes/node_modules (see tests/fakes/package.json): a variable package when there is
// one, else the static package's weights. A family it has no package for is answered 400, as the
// real service answers an unknown family. Everything it was asked is logged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "net/http_server.hpp"

namespace morvane::test {

class FakeFontsService {
 public:
  explicit FakeFontsService(std::filesystem::path packages =
                                std::filesystem::path(MORVANE_TEST_DIR) / ".." / "fakes" / "node_modules")
      : state_(std::make_shared<State>()) {
    state_->packages = std::move(packages);
    server_ = net::HttpServer::bind(0);
    state_->base = "http://127.0.0.1:" + std::to_string(server_->port());
    net::Router router;
    auto state = state_;
    router.add("GET", "/css2", [state](net::Request& r) -> boost::asio::awaitable<net::Response> {
      co_return state->stylesheet(r.query);
    });
    router.add("GET", "/files/{scope}/{slug}/{file}",
               [state](net::Request& r) -> boost::asio::awaitable<net::Response> {
                 co_return state->font_file(r.params["scope"], r.params["slug"], r.params["file"]);
               });
    server_->serve(std::move(router));
  }
  ~FakeFontsService() { server_->stop(); }
  FakeFontsService(const FakeFontsService&) = delete;
  FakeFontsService& operator=(const FakeFontsService&) = delete;

  // "http://127.0.0.1:<port>", no trailing slash.
  std::string base() const { return state_->base; }
  // Every family named in a stylesheet request, in order of arrival.
  std::vector<std::string> families_asked() const {
    std::lock_guard lock(state_->mu);
    return state_->asked;
  }
  // How many font files were sent.
  int files_served() const {
    std::lock_guard lock(state_->mu);
    return state_->files;
  }
  // Whether the packages are installed at all.
  bool ready() const { return std::filesystem::is_directory(state_->packages); }

 private:
  struct State {
    std::filesystem::path packages;
    std::string base;
    mutable std::mutex mu;
    std::vector<std::string> asked;
    int files = 0;

    static std::string decode(std::string_view v) {
      std::string out;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size()) {
          out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }

    static std::vector<std::string> split(const std::string& s, char sep) {
      std::vector<std::string> out;
      std::size_t start = 0;
      for (;;) {
        auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
      }
    }

    // The @font-face rules of one family request ("Name" or "Name:axes@tuples"), or nothing.
    std::optional<std::string> faces(const std::string& request) {
      const auto colon = request.find(':');
      const std::string name = request.substr(0, colon);
      std::string axes_text, tuples_text;
      if (colon != std::string::npos) {
        const std::string rest = request.substr(colon + 1);
        const auto at = rest.find('@');
        axes_text = rest.substr(0, at);
        if (at != std::string::npos) tuples_text = rest.substr(at + 1);
      }
      const std::vector<std::string> axes = axes_text.empty() ? std::vector<std::string>{} : split(axes_text, ',');
      const bool italic = std::find(axes.begin(), axes.end(), "ital") != axes.end();
      std::string slug;
      for (char c : name) slug += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

      std::vector<std::string> sheets;
      std::string scope = "fontsource-variable";
      auto dir = packages / ("@" + scope) / slug;
      if (std::filesystem::is_directory(dir)) {
        bool extra_axis = false;
        for (const auto& a : axes) extra_axis = extra_axis || (a != "ital" && a != "wght");
        std::string base = extra_axis && std::filesystem::exists(dir / "standard.css") ? "standard" : "wght";
        sheets.push_back(base + ".css");
        if (italic) sheets.push_back(base + "-italic.css");
      } else {
        scope = "fontsource";
        dir = packages / ("@" + scope) / slug;
        if (!std::filesystem::is_directory(dir)) return std::nullopt;
        std::set<std::string> wanted;
        for (const auto& tuple : tuples_text.empty() ? std::vector<std::string>{"400"} : split(tuples_text, ';')) {
          auto parts = split(tuple, ',');
          const bool is_italic = italic && parts.size() > 1 && parts[0] == "1";
          wanted.insert(parts.back() + (is_italic ? "-italic" : "") + ".css");
        }
        sheets.assign(wanted.begin(), wanted.end());
      }
      static const std::regex family_name(R"(font-family:\s*'[^']*')");
      static const std::regex file_url(R"(url\(\./files/)");
      std::string out;
      for (const auto& sheet : sheets) {
        auto css = files::read_file(dir / sheet);
        if (!css) return std::nullopt;
        std::string text = std::regex_replace(*css, family_name, "font-family: '" + name + "'");
        text = std::regex_replace(text, file_url, "url(" + this->base + "/files/" + scope + "/" + slug + "/");
        out += text + "\n";
      }
      return out;
    }

    net::Response stylesheet(const std::string& query) {
      std::vector<std::string> requests;
      for (const auto& pair : split(query, '&')) {
        if (pair.rfind("family=", 0) == 0) requests.push_back(decode(pair.substr(7)));
      }
      std::string css;
      for (const auto& request : requests) {
        {
          std::lock_guard lock(mu);
          asked.push_back(request.substr(0, request.find(':')));
        }
        auto f = faces(request);
        if (!f) return net::Response::with_body(400, "text/plain", "unknown font family: " + request + "\n");
        css += *f;
      }
      if (requests.empty()) return net::Response::with_body(400, "text/plain", "no family given\n");
      auto r = net::Response::with_body(200, "text/css; charset=utf-8", css);
      r.set_header("access-control-allow-origin", "*");
      return r;
    }

    net::Response font_file(const std::string& scope, const std::string& slug, const std::string& file) {
      const bool known_scope = scope == "fontsource" || scope == "fontsource-variable";
      if (!known_scope || slug.find("..") != std::string::npos || file.find("..") != std::string::npos ||
          slug.find('/') != std::string::npos || file.find('/') != std::string::npos) {
        return net::Response::empty(404);
      }
      auto bytes = files::read_file(packages / ("@" + scope) / slug / "files" / file);
      if (!bytes) return net::Response::empty(404);
      {
        std::lock_guard lock(mu);
        ++files;
      }
      auto r = net::Response::with_body(200, file.ends_with(".woff2") ? "font/woff2" : "font/woff", *bytes);
      r.set_header("access-control-allow-origin", "*");
      return r;
    }
  };

  std::shared_ptr<State> state_;
  std::shared_ptr<net::HttpServer> server_;
};

}  // namespace morvane::test
