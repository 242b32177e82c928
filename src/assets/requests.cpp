/*
 * Sends GETs and JSON POSTs through the shared HTTP client and turns the replies into bytes, JSON
 * or short errors. The three GET helpers throw an Error on a status outside 200 to 299, while the
 * POST hands back the reply whatever its status, so its caller must check it and can word a
 * refusal with provider_error_text. A POST body travels through a temporary file owned by the
 * coroutine's frame, so it is complete before the request starts and outlasts it. Calls share no
 * state.
 */
#include "assets/requests.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace morvane::assets {

namespace {

// A redirect status that reaches this check counts as a failure, like 4xx and 5xx.
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A private request file "morvane-req-<clock>-<random>.json" in the temporary folder, made by
// mkostemps (created exclusively, mode 0600), holding the body; removed when the object dies.
class RequestFile {
 public:
  explicit RequestFile(std::string_view body) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    std::string tmpl = (std::filesystem::temp_directory_path() /
                        ("morvane-req-" + std::to_string(micros) + "-XXXXXX.json"))
                           .string();
    // The 5 is the length of ".json", which tells mkostemps that the six X's stand just before
    // that suffix. It writes the chosen name back into tmpl, so tmpl is the real path from here
    // on.
    fd_ = ::mkostemps(tmpl.data(), 5, O_CLOEXEC);
    if (fd_ < 0) throw Error("couldn't write the request file", {os_error_text(errno)});
    int err = files::write_fully(fd_, body);
    // close can report a write error that came late, so its result counts too, but an earlier
    // error from write_fully is kept as the cause.
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) {
      ::unlink(tmpl.c_str());  // a constructor that throws leaves no destructor to do it
      throw Error("couldn't write the request file", {os_error_text(err)});
    }
    // Set only once the file is complete; the destructor takes a non-empty path as its order to
    // unlink.
    path_ = tmpl;
  }
  ~RequestFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A copy would unlink the file while the other object still relied on it.
  RequestFile(const RequestFile&) = delete;
  RequestFile& operator=(const RequestFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

std::string percent_encode(std::string_view value) { return text::percent_encode(value); }

std::string host_piece(std::string_view url) {
  // Pieces at every "/": "https:", "", host[:port], ...
  std::size_t first = url.find('/');
  if (first == std::string_view::npos) return std::string(url);
  std::size_t second = url.find('/', first + 1);
  if (second == std::string_view::npos) return std::string(url);
  std::size_t third = url.find('/', second + 1);
  return std::string(url.substr(second + 1, third == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : third - second - 1));
}

boost::asio::awaitable<std::string> http_get_bytes(std::string url) {
  auto sending = net::http_request("GET", std::move(url), {});
  HttpReply reply = co_await std::move(sending);
  if (!success(reply.status)) {
    throw Error("download failed (HTTP " + std::to_string(reply.status) + ")");
  }
  co_return std::move(reply.body);
}

boost::asio::awaitable<std::string> http_get_public_bytes(std::string url) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.public_addresses_only = true;
  auto sending = net::send_with_headers(std::move(request), {}, std::chrono::seconds(120));
  HttpReply reply = co_await std::move(sending);
  if (!success(reply.status)) {
    throw Error("download failed (HTTP " + std::to_string(reply.status) + ")");
  }
  co_return std::move(reply.body);
}

boost::asio::awaitable<Json> http_get_json(std::string url, HeaderList headers) {
  // Taken before url is moved into the request, because the error below still needs it.
  std::string host = host_piece(url);
  auto sending = net::http_request("GET", std::move(url), std::move(headers));
  HttpReply reply = co_await std::move(sending);
  if (!success(reply.status)) {
    throw Error(host + " answered HTTP " + std::to_string(reply.status));
  }
  co_return json::parse(reply.body).value_or(Json());
}

boost::asio::awaitable<HttpReply> http_post_json(HeaderList headers, std::string url, Json body,
                                                 std::vector<std::string> sensitive,
                                                 std::chrono::seconds limit) {
  std::string text = json::compact(body);
  auto write = [text] { return std::make_shared<RequestFile>(text); };
  // The disk write runs on the blocking pool, so it doesn't hold up the coroutine's thread.
  // RequestFile can't be copied, hence the shared pointer that carries it back.
  std::shared_ptr<RequestFile> file = co_await core::run_blocking(std::move(write));
  headers.emplace_back("Content-Type", "application/json");
  // The file goes when this frame ends, whether the request succeeded or failed.
  auto sending = net::http_request("POST", std::move(url), std::move(headers), file->path(),
                                   std::move(sensitive), limit);
  co_return co_await std::move(sending);
}

// The order of the branches decides: {"error":{"message":"quota"},"detail":"x"} gives "quota". An
// empty string counts as found and ends the search.
Error provider_error_text(const HttpReply& reply, std::string_view provider) {
  Json body = json::parse(reply.body).value_or(Json());
  std::string detail;
  const Json* error = json::member(body, "error");
  if (auto m = error ? json::text_member(*error, "message") : std::nullopt) {
    detail = *m;
  } else if (auto d = json::text_member(body, "detail")) {
    detail = *d;
  } else if (auto m2 = json::text_member(body, "message")) {
    detail = *m2;
  }
  return Error(std::string(provider) + " refused the request (HTTP " +
               std::to_string(reply.status) + "): " + detail);
}

}  // namespace morvane::assets
