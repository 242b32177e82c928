#include "update/update.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <mutex>

#include "core/event_bus.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"

namespace morvane::update {

namespace asio = boost::asio;

namespace {

constexpr const char* kPlatform = "linux-x86_64";

std::mutex pending_mu;
std::optional<Update> pending;

const std::string& current_version() {
  static const std::string v = MORVANE_VERSION;
  return v;
}

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

Version parse_version(std::string text) {
  if (!text.empty() && text[0] == 'v') text.erase(0, 1);
  Version v;
  if (auto plus = text.find('+'); plus != std::string::npos) {
    v.build = text.substr(plus + 1);
    text.resize(plus);
  }
  if (auto dash = text.find('-'); dash != std::string::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    text.resize(dash);
    for (auto& p : v.pre)
      if (p.empty()) throw Error("invalid version " + text);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) throw Error("invalid version " + text);
  for (auto& p : parts) {
    if (!all_digits(p) || p.size() > 18) throw Error("invalid version " + text);
  }
  v.major = std::stoull(parts[0]);
  v.minor = std::stoull(parts[1]);
  v.patch = std::stoull(parts[2]);
  return v;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

struct PublicKey {
  unsigned char id[8];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

PublicKey parse_public_key(const std::string& text) {
  std::string b64 = text;
  // A whole public-key file is accepted too: its last non-empty line is the key.
  if (b64.find('\n') != std::string::npos) {
    std::string last;
    for (auto& line : split(b64, '\n'))
      if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) last = line;
    b64 = last;
  }
  while (!b64.empty() && (b64.back() == '\r' || b64.back() == ' ')) b64.pop_back();
  std::string raw = text::base64_decode(b64);
  if (raw.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw.compare(0, 2, "Ed") != 0) {
    throw Error("the update public key is not a minisign public key");
  }
  PublicKey pk;
  std::memcpy(pk.id, raw.data() + 2, 8);
  std::memcpy(pk.key, raw.data() + 10, crypto_sign_PUBLICKEYBYTES);
  return pk;
}

Update read_manifest(const std::string& body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) throw Error("the release JSON is not a JSON object");
  auto version = json::text_member(*doc, "version");
  if (!version) throw Error("the release JSON has no `version`");
  parse_version(*version);  // must be a semantic version
  Update u;
  u.version = *version;
  u.notes = json::text_member(*doc, "notes");
  u.pub_date = json::text_member(*doc, "pub_date");
  const Json* entry = &*doc;
  if (!doc->contains("url") && doc->contains("platforms")) {
    const Json& platforms = (*doc)["platforms"];
    if (!platforms.is_object() || !platforms.contains(kPlatform)) {
      throw Error(std::string("the release JSON has no entry for ") + kPlatform);
    }
    entry = &platforms[kPlatform];
  }
  auto url = entry->is_object() ? json::text_member(*entry, "url") : std::nullopt;
  auto signature = entry->is_object() ? json::text_member(*entry, "signature") : std::nullopt;
  if (!url || !signature) throw Error("the release JSON has no `url` and `signature`");
  u.url = *url;
  u.signature = *signature;
  return u;
}

void publish_update(const Json& payload) { events::publish_event("update", payload); }

// Every descriptor above the standard three is closed by the coming execv.
void mark_descriptors_close_on_exec() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return;
  int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

std::vector<std::string> own_arguments() {
  std::string cmdline;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) cmdline.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  std::vector<std::string> out;
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t nul = cmdline.find('\0', start);
    out.push_back(cmdline.substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return out;
}

[[noreturn]] void restart(const std::filesystem::path& executable) {
  auto args = own_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);
  mark_descriptors_close_on_exec();
  ::execv(executable.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
  Version x = parse_version(a), y = parse_version(b);
  auto cmp = [](auto p, auto q) { return p < q ? -1 : p > q ? 1 : 0; };
  if (int c = cmp(x.major, y.major)) return c;
  if (int c = cmp(x.minor, y.minor)) return c;
  if (int c = cmp(x.patch, y.patch)) return c;
  if (x.pre.empty() != y.pre.empty()) return x.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(x.pre.size(), y.pre.size()); ++i) {
    const auto &p = x.pre[i], &q = y.pre[i];
    bool pn = all_digits(p), qn = all_digits(q);
    int c = 0;
    if (pn && qn) c = p.size() != q.size() ? cmp(p.size(), q.size()) : cmp(p, q);
    else if (pn != qn) c = pn ? -1 : 1;
    else c = cmp(p, q);
    if (c) return c;
  }
  if (int c = cmp(x.pre.size(), y.pre.size())) return c;
  return cmp(x.build, y.build);
}

void verify_minisign(const std::string& package, const std::string& signature,
                     const std::string& public_key) {
  if (sodium_init() < 0) throw Error("the signature check could not be set up");
  PublicKey pk = parse_public_key(public_key);
  std::string sig_text = signature;
  if (sig_text.rfind("untrusted comment:", 0) != 0) {
    try {
      sig_text = text::base64_decode(signature);
    } catch (const std::exception&) {
      throw Error("the update's signature is not a minisign signature");
    }
  }
  std::vector<std::string> lines;
  for (auto& l : split(sig_text, '\n')) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind("trusted comment: ", 0) != 0) {
    throw Error("the update's signature is not a minisign signature");
  }
  std::string sig;
  std::string global;
  try {
    sig = text::base64_decode(lines[1]);
    global = text::base64_decode(lines[3]);
  } catch (const std::exception&) {
    throw Error("the update's signature is not a minisign signature");
  }
  if (sig.size() != 2 + 8 + crypto_sign_BYTES || global.size() != crypto_sign_BYTES) {
    throw Error("the update's signature is not a minisign signature");
  }
  if (std::memcmp(sig.data() + 2, pk.id, 8) != 0) {
    throw Error("the update was signed with another key");
  }
  std::string alg = sig.substr(0, 2);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  int ok = -1;
  if (alg == "ED") {  // the prehashed form: the signature covers BLAKE2b-512 of the package
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, pk.key);
  } else if (alg == "Ed") {  // the legacy form: the signature covers the package itself
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(package.data()),
                                     package.size(), pk.key);
  } else {
    throw Error("the update's signature uses an unknown algorithm");
  }
  if (ok != 0) throw Error("the update's signature does not match the package");
  // The trusted comment is signed together with the signature.
  std::string trusted = sig.substr(10) + lines[2].substr(std::string("trusted comment: ").size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()),
                                  trusted.size(), pk.key) != 0) {
    throw Error("the update signature's trusted comment does not match");
  }
}

void replace_executable(const std::filesystem::path& executable, const std::string& package) {
  auto folder = executable.parent_path();
  auto temp = folder / ("." + executable.filename().string() + ".update-" + std::to_string(::getpid()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) throw Error("couldn't write " + temp.string(), {os_error_text(errno)});
  if (int err = files::write_fully(fd, package)) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw Error("couldn't write " + temp.string(), {os_error_text(err)});
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw Error("couldn't write " + temp.string(), {os_error_text(err)});
  }
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw Error("couldn't replace " + executable.string(), {os_error_text(err)});
  }
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<Update> take_pending_update() {
  std::lock_guard l(pending_mu);
  auto out = std::move(pending);
  pending.reset();
  return out;
}

asio::awaitable<Json> check_for_update(bool announce) {
  const std::string current = current_version();
  std::optional<Error> failure;
  std::optional<Update> found;
  bool checked = false;
  try {
    std::string key = endpoints::base(endpoints::Key::update_public_key);
    if (key.empty()) throw Error("no update signature key is set");
    parse_public_key(key);
  } catch (const std::exception& e) {
    failure = Error::wrap("updates aren't set up in this build", e);
  }
  if (!failure) {
    std::string url = endpoints::base(endpoints::Key::update_server) + "/morvane/" + kPlatform + ".json";
    std::string method = "GET";
    net::HeaderList headers = {{"Accept", "application/json"}};
    try {
      auto reply = co_await net::http_request(method, url, headers);
      if (reply.status != 204) {
        if (reply.status < 200 || reply.status > 299) {
          throw Error("Could not fetch a valid release JSON from the remote");
        }
        Update u = read_manifest(reply.body);
        if (compare_versions(u.version, current) > 0) found = std::move(u);
      }
      checked = true;
    } catch (const std::exception& e) {
      failure = Error::wrap("couldn't reach the update server", e);
    }
  }
  if (!checked) {
    if (announce) {
      Json payload = Json::object();
      payload["error"] = error_text(*failure);
      payload["current"] = current;
      publish_update(payload);
    }
    throw *failure;
  }
  Json payload = Json::object();
  if (found) {
    payload["version"] = found->version;
    payload["notes"] = found->notes ? Json(*found->notes) : Json();
  } else {
    payload["none"] = true;
  }
  payload["current"] = current;
  if (found || announce) publish_update(payload);
  {
    std::lock_guard l(pending_mu);
    pending = std::move(found);
  }
  co_return payload;
}

void start_update_checks() {
  asio::co_spawn(
      core::io(),
      []() -> asio::awaitable<void> {
        asio::steady_timer timer(core::io());
        timer.expires_after(std::chrono::seconds(60));
        co_await timer.async_wait(asio::use_awaitable);
        for (;;) {
          try {
            co_await check_for_update(false);
          } catch (...) {
            // The next check runs as planned.
            report_error("the update check failed");
          }
          timer.expires_after(std::chrono::hours(6));
          co_await timer.async_wait(asio::use_awaitable);
        }
      }(),
      asio::detached);
}

asio::awaitable<void> install_update() {
  auto update = take_pending_update();
  if (!update) {
    co_await check_for_update(false);
    update = take_pending_update();
    if (!update) throw Error("Morvane is up to date");
  }
  std::filesystem::path executable;
  std::string package;
  try {
    std::error_code ec;
    executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error("the running executable cannot be found", {ec.message()});
    auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
    net::HttpRequest req;
    req.url = update->url;
    req.headers = {{"Accept", "application/octet-stream"}};
    req.on_chunk = [done](std::size_t n, std::optional<std::uint64_t> total) {
      Json payload = Json::object();
      payload["done"] = done->fetch_add(n) + n;
      payload["total"] = total ? Json(*total) : Json();
      events::publish_event("update-progress", payload);
    };
    net::HeaderList none;
    auto reply = co_await net::send_with_headers(std::move(req), none, std::chrono::seconds(600));
    if (reply.status < 200 || reply.status > 299) {
      std::string reason = reason_phrase(reply.status);
      throw Error("`Download request failed with status: " + std::to_string(reply.status) +
                  (reason.empty() ? "" : " " + reason) + "`");
    }
    package = std::move(reply.body);
    std::string key = endpoints::base(endpoints::Key::update_public_key);
    auto signature = update->signature;
    auto exe = executable;
    auto pkg = std::make_shared<std::string>(std::move(package));
    // Nothing is written before the signature holds.
    auto install = [pkg, signature, key, exe] {
      verify_minisign(*pkg, signature, key);
      replace_executable(exe, *pkg);
    };
    co_await core::run_blocking(std::move(install));
  } catch (const std::exception& e) {
    throw Error::wrap("couldn't install the update", e);
  }
  restart(executable);
}

}  // namespace morvane::update
