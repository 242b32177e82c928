/*
 * Sends authenticated requests to GitHub's API and runs the OAuth device sign-in that gets the
 * token for them. The sign-in asks for a code, publishes it for the user, polls until a token
 * comes, stores it and reads the user's login with it. Requests fetch the token from the
 * credential store each time, so a new sign-in or a disconnect counts from the next request on.
 * The clipboard writer is shared between calls and guarded by a mutex.
 */
#include "account/github.hpp"

#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "account/credentials.hpp"
#include "core/event_bus.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"

namespace morvane::account {

namespace asio = boost::asio;

namespace {

std::mutex clipboard_mu;
ClipboardWriter clipboard_writer;

// A body that is no JSON becomes null, in which text() finds no member, so callers handle it like
// an answer lacking the field.
Json parse_or_null(const std::string& body) {
  auto v = json::parse(body);
  return v ? std::move(*v) : Json();
}

// The request body in a private temporary file (mkstemp, mode 0600): the HTTP helper takes a body
// as a file. Removed when the object dies.
class BodyFile {
 public:
  explicit BodyFile(const std::string& data) {
    std::string tmpl = (std::filesystem::temp_directory_path() /
                        ("morvane-gh-" + std::to_string(::getpid()) + "-XXXXXX"))
                           .string();
    // mkstemp writes the chosen name over the six X characters in place, so the path can be taken
    // from the template only afterwards.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw Error("couldn't write the request body", {os_error_text(errno)});
    path_ = tmpl;
    if (int err = files::write_fully(fd, data)) {
      ::close(fd);
      throw Error("couldn't write the request body", {os_error_text(err)});
    }
    ::close(fd);
  }
  ~BodyFile() {
    // The error_code form keeps the destructor from throwing when the file cannot be removed.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // A copy would remove the file while the other object still names it.
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Saturating: a lifetime too long for the clock is "no deadline".
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds span) {
  auto now = std::chrono::steady_clock::now();
  // Compared before adding, since now + span could overflow the clock's range.
  auto room = std::chrono::steady_clock::time_point::max() - now;
  if (span >= room) return std::chrono::steady_clock::time_point::max();
  return now + span;
}

// Checks by division, because the product itself could overflow. With a unit of 1000 ms, n = 900
// gives 900000 ms, while n = INT64_MAX gives the maximum, which deadline_after turns into "no
// deadline".
std::chrono::milliseconds times(std::chrono::milliseconds unit, std::int64_t n) {
  if (n > 0 && unit.count() > 0 && n > std::chrono::milliseconds::max().count() / unit.count())
    return std::chrono::milliseconds::max();
  return unit * n;
}

std::optional<std::string> text(const Json& v, const char* key) {
  return v.is_object() ? json::text_member(v, key) : std::nullopt;
}

}  // namespace

// Answers the parsed body of a 2xx reply, or null if that is no JSON; other statuses throw. The
// path is appended to the base address as it stands, as in "/user".
asio::awaitable<Json> github_request(std::string method, std::string path, std::optional<Json> body) {
  auto token = co_await get_secret("github");
  if (!token) throw Error("connect GitHub in Settings → Integrations first");
  net::HeaderList headers = {{"Accept", "application/vnd.github+json"},
                             {"User-Agent", "Morvane"},
                             {"X-GitHub-Api-Version", "2022-11-28"},
                             {"Authorization", "Bearer " + *token}};
  // Lives in this frame, so the file stays in place during the request and is removed even if the
  // request throws.
  std::unique_ptr<BodyFile> file;
  if (body) {
    file = std::make_unique<BodyFile>(json::compact(*body));
    headers.emplace_back("Content-Type", "application/json");
  }
  std::optional<std::filesystem::path> body_path;
  if (file) body_path = file->path();
  std::string url = endpoints::base(endpoints::Key::github_api) + path;
  net::HttpReply reply = co_await net::http_request(std::move(method), std::move(url),
                                                    std::move(headers), body_path);
  file.reset();  // the body file goes as soon as the request has finished
  // Tested before the general case so the user is told to connect again.
  if (reply.status == 401) {
    throw Error("GitHub sign-in has expired or was revoked; connect GitHub again");
  }
  Json parsed = parse_or_null(reply.body);
  if (reply.status >= 200 && reply.status <= 299) co_return parsed;
  // A 404 with the message "Not Found" gives "GitHub: Not Found (404)"; without a message it reads
  // "GitHub: request failed (404)".
  std::string message = text(parsed, "message").value_or("request failed");
  throw Error("GitHub: " + message + " (" + std::to_string(reply.status) + ")");
}

// No token, a failed request and a reply without a login all answer nothing, so a caller cannot
// tell them apart.
asio::awaitable<std::optional<std::string>> github_user() {
  auto token = co_await get_secret("github");
  if (!token) co_return std::nullopt;
  Json user;
  try {
    std::string method = "GET", path = "/user";
    user = co_await github_request(method, path);
  } catch (...) {
    co_return std::nullopt;
  }
  co_return text(user, "login");
}

void set_clipboard_writer(ClipboardWriter writer) {
  std::lock_guard l(clipboard_mu);
  clipboard_writer = std::move(writer);
}

// `second` is the length of one second for all waiting here. With 10 ms, an interval of 5 waits 50
// ms and a lifetime of 900 ends after 9 s.
asio::awaitable<std::string> github_device_login(std::chrono::milliseconds second) {
  const std::string web = endpoints::base(endpoints::Key::github_web);
  const std::string client_id = endpoints::base(endpoints::Key::github_oauth_client_id);
  const net::HeaderList accept = {{"Accept", "application/json"}};

  std::vector<net::FormField> start_fields = {net::FormField::text("client_id", client_id),
                                              net::FormField::text("scope", "repo read:user")};
  std::string start_url = web + "/login/device/code";
  auto start = co_await net::post_form(start_url, accept, start_fields);
  Json code = parse_or_null(start.body);
  auto device_code = text(code, "device_code");
  // Polling is impossible without the device code; the other fields have fallbacks.
  if (!device_code) throw Error("GitHub didn't start the sign-in");
  std::string user_code = text(code, "user_code").value_or("");
  std::string url = text(code, "verification_uri").value_or(web + "/login/device");
  // Reads a whole number that is not negative: -3, 5.5 or a missing key gives the fallback.
  // Unsigned values are handled apart, as one above INT64_MAX would not fit and is capped there.
  auto whole = [&](const char* key, std::int64_t fallback) -> std::int64_t {
    if (!code.is_object()) return fallback;
    auto it = code.find(key);
    if (it == code.end() || !it->is_number_integer()) return fallback;
    if (it->is_number_unsigned()) {
      auto u = it->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    auto v = it->get<std::int64_t>();
    return v < 0 ? fallback : v;
  };
  // An interval below one second would hammer GitHub; one second is the floor.
  std::int64_t interval = std::max<std::int64_t>(1, whole("interval", 5));
  auto deadline = deadline_after(times(second, whole("expires_in", 900)));

  bool copied = false;
  {
    // Copied under the lock but called outside it, so a slow writer blocks nobody and may itself
    // set a new one. If it fails, the sign-in goes on with copied false.
    ClipboardWriter writer;
    {
      std::lock_guard l(clipboard_mu);
      writer = clipboard_writer;
    }
    if (writer) {
      try {
        copied = writer(user_code);
      } catch (...) {
        copied = false;
      }
    }
  }
  Json event = Json::object();
  event["code"] = user_code;
  event["url"] = url;
  event["copied"] = copied;
  // Must come before the polling, since the user needs the code to approve the sign-in.
  events::publish_event("github-code", event);

  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string token;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) throw Error("the GitHub code expired; try again");
    // Waits before the first poll too, as the user has only just been shown the code.
    timer.expires_after(times(second, interval));
    co_await timer.async_wait(asio::use_awaitable);
    // The wait may have run past the deadline; this spares a request with an expired code.
    if (std::chrono::steady_clock::now() > deadline) throw Error("the GitHub code expired; try again");
    std::vector<net::FormField> fields = {
        net::FormField::text("client_id", client_id),
        net::FormField::text("device_code", *device_code),
        net::FormField::text("grant_type", "urn:ietf:params:oauth:grant-type:device_code")};
    std::string token_url = web + "/login/oauth/access_token";
    auto reply = co_await net::post_form(token_url, accept, fields);
    Json answer = parse_or_null(reply.body);
    if (auto t = text(answer, "access_token")) {
      token = *t;
      break;
    }
    auto error = text(answer, "error");
    if (!error) throw Error("GitHub sign-in failed");
    // The user has not decided yet: poll again at the same pace.
    if (*error == "authorization_pending") continue;
    if (*error == "slow_down") {
      // The longer interval holds for the later polls as well: 5 becomes 10, then 15. The test
      // keeps the sum from overflowing.
      interval = interval > INT64_MAX - 5 ? INT64_MAX : interval + 5;
      continue;
    }
    if (*error == "access_denied") throw Error("GitHub sign-in was cancelled");
    throw Error("GitHub sign-in failed: " + text(answer, "error_description").value_or(*error));
  }
  std::string id = "github";
  // Must precede github_user, which reads the token from the store. If that lookup fails, the call
  // throws but the token stays stored.
  co_await set_secret(id, token);
  auto login = co_await github_user();
  if (!login) throw Error("signed in, but couldn't read the GitHub user");
  co_return *login;
}

}  // namespace morvane::account
