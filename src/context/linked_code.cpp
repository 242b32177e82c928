#include "context/linked_code.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "account/credentials.hpp"
#include "context/codebase_map.hpp"
#include "core/archive.hpp"
#include "core/async_mutex.hpp"
#include "core/child_process.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/user_folder.hpp"
#include "net/http_client.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"

namespace morvane::context {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kEnterSource = "enter owner/repo, a git URL or a local folder";
constexpr auto kCloneTimeLimit = std::chrono::minutes(10);

bool has_white_space(std::string_view s) {
  std::vector<std::string> pieces = text::split_white_space(s);
  return pieces.size() != 1 || pieces.front().size() != s.size();
}

std::vector<std::string> split(std::string_view s, std::string_view separators) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find_first_of(separators, start);
    parts.emplace_back(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, size_t from, std::string_view sep) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

std::string without_scheme(std::string base) {
  if (auto at = base.find("://"); at != std::string::npos) base.erase(0, at + 3);
  return base;
}

// One path segment of a REST address: percent-escaped, and a segment of dots escaped too, so the
// user's text can only ever name one segment.
std::string url_segment(std::string_view s) {
  std::string out = text::percent_encode(s);
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

// One fetch at a time per copy: two fetches of one folder name would share its temporary folder.
std::shared_ptr<core::AsyncMutex> fetch_lock(const std::string& folder_name) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<core::AsyncMutex>> locks;
  std::lock_guard guard(mu);
  auto& slot = locks[folder_name];
  if (!slot) slot = std::make_shared<core::AsyncMutex>();
  return slot;
}

// The host a clone address talks to, or nothing for local addresses (file:// and paths).
std::optional<std::string> clone_host(std::string_view url) {
  // "<transport>::<address>" hands the address to a remote helper.
  if (auto helper = url.find("::"); helper != std::string_view::npos &&
                                    helper < url.find('/')) {
    return clone_host(url.substr(helper + 2));
  }
  if (auto at = url.find("://"); at != std::string_view::npos) {
    std::string_view scheme = url.substr(0, at);
    if (scheme == "file") return std::nullopt;
    std::string_view rest = url.substr(at + 3);
    rest = rest.substr(0, rest.find('/'));
    if (auto user = rest.rfind('@'); user != std::string_view::npos) rest.remove_prefix(user + 1);
    if (rest.starts_with("[")) return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
  }
  // scp-like user@host:path
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view host = url.substr(0, colon);
    if (auto user = host.rfind('@'); user != std::string_view::npos) host.remove_prefix(user + 1);
    return std::string(host);
  }
  return std::nullopt;
}

}  // namespace

std::string CodeReference::stored_source() const {
  return subfolder.empty() ? repo : repo + "/" + subfolder;
}

// libgit2 1.5 makes no shallow clones, so this runs the git program: without a shell, with "--"
// before the address, no prompts, no credential helper or askpass program, and only the https,
// ssh and git transports (no local paths, file:// or plain http, no remote helpers that run
// commands).
void shallow_clone_repo(const std::string& url, const fs::path& destination) {
  if (endpoints::loopback_only()) {
    auto host = clone_host(url);
    if (host && !endpoints::is_loopback_host(*host)) {
      throw Error("only loopback connections are allowed");
    }
  }
  core::ChildOptions opt;
  opt.argv = {"git",
              "-c", "protocol.allow=never",
              "-c", "protocol.https.allow=always",
              "-c", "protocol.ssh.allow=always",
              "-c", "protocol.git.allow=always",
              "-c", "credential.helper=",
              "-c", "core.askPass=",
              "clone", "--depth", "1", "--quiet", "--", url, destination.string()};
  opt.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}};
  opt.env_remove = {"GIT_ASKPASS", "SSH_ASKPASS", "GIT_ALLOW_PROTOCOL", "GIT_PROTOCOL_FROM_USER"};
  if (std::getenv("GIT_SSH_COMMAND") == nullptr && std::getenv("GIT_SSH") == nullptr) {
    opt.env_set.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
  }
  opt.die_with_parent = true;
  auto result = core::run_capture(opt, std::nullopt,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kCloneTimeLimit));
  if (result.timed_out) throw Error("the clone took too long");
  if (!result.status.success()) {
    // git's first "fatal:" line says why ("fatal: repository '…' does not exist"); without one,
    // its last line.
    std::string why;
    for (auto& line : text::split_lines(result.err)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.starts_with("fatal: ")) {
        why = line.substr(7);
        break;
      }
      if (!line.empty()) why = line;
    }
    throw Error(why.empty() ? "git clone ended with " + result.status.text() : text::utf8_lossy(why));
  }
}

CodeReference parse_code_reference(std::string_view trimmed) {
  std::string r(trimmed);
  while (r.ends_with("/")) r.pop_back();
  while (r.ends_with(".git")) r.erase(r.size() - 4);
  const std::string web = endpoints::base(endpoints::Key::github_web) + "/";
  const std::string ssh = "git@" + without_scheme(endpoints::base(endpoints::Key::github_web)) + ":";
  if (r.starts_with(web)) {
    r.erase(0, web.size());
  } else if (r.starts_with(ssh)) {
    r.erase(0, ssh.size());
  }
  CodeReference ref;
  const bool github_form = r.find("://") == std::string::npos && r.find('@') == std::string::npos;
  ref.repo = r;
  if (github_form) {
    auto parts = split(r, "/");
    if (parts.size() >= 3) {
      ref.repo = parts[0] + "/" + parts[1];
      if (parts.size() >= 4 && parts[2] == "tree") {
        ref.branch = parts[3];
        ref.subfolder = join(parts, 4, "/");
      } else {
        ref.subfolder = join(parts, 2, "/");
      }
    }
  }
  for (const auto& seg : split(ref.subfolder, "/")) {
    if (seg == "." || seg == "..") throw Error("that path isn't allowed");
  }
  ref.tarball = github_form && std::count(ref.repo.begin(), ref.repo.end(), '/') == 1;

  auto pieces = split(ref.repo, "/:");
  std::string name = pieces.size() >= 2 ? pieces[pieces.size() - 2] + "__" + pieces.back()
                                        : pieces.back();
  // "." and ".." would name the code folder itself or the folder above it, which the fetch
  // removes before moving the new copy in.
  if (name.empty() || name == "." || name == ".." || has_white_space(ref.repo)) {
    throw Error(std::string(kEnterSource));
  }
  if (!ref.subfolder.empty()) {
    std::string sub = ref.subfolder;
    for (char& c : sub) {
      if (c == '/') c = '_';
    }
    name += "__" + sub;
  }
  ref.folder_name = std::move(name);
  return ref;
}

std::size_t unpack_code_tarball(const fs::path& archive_path, const fs::path& target,
                                std::string_view subfolder) {
  const auto want = subfolder.empty() ? std::vector<std::string>{} : split(subfolder, "/");
  archives::Extraction how;
  how.format = archives::Format::tar_gz;
  how.refused = archives::Refused::skip;
  // The archive's top folder goes and empty and "." parts are dropped. An entry that is absolute
  // or names ".." anywhere is left out whole (a tarball of a real repository has none), so no
  // entry can land anywhere but where its own path says below the target; links are never
  // written (Refused::skip), and the files are written by the extractor's own code. With a
  // subfolder only the entries below it are kept.
  how.place = [&want](std::string_view entry) -> std::optional<std::string> {
    if (entry.starts_with("/") || entry.starts_with("\\")) return std::nullopt;
    auto parts = split(entry, "/");
    std::vector<std::string> kept;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == "..") return std::nullopt;
      if (i > 0 && !parts[i].empty() && parts[i] != ".") kept.push_back(parts[i]);
    }
    if (kept.empty()) return std::nullopt;
    if (kept.size() < want.size() || !std::equal(want.begin(), want.end(), kept.begin())) {
      return std::nullopt;
    }
    return join(kept, 0, "/");
  };
  return archives::extract(archive_path, target, how);
}

namespace {

// A local folder is used where it is: only its map is made.
asio::awaitable<projects::Codebase> link_local_folder(std::string source, fs::path local) {
  std::error_code ec;
  if (!fs::is_directory(local, ec)) throw Error(local.string() + " isn't a folder");
  auto scan = [local] { return codebase_map(local); };
  auto op = core::run_blocking(std::move(scan));
  std::string map = co_await std::move(op);
  co_return projects::Codebase{std::move(source), std::move(local), std::move(map)};
}

// The address of the repository's tarball on the GitHub API (of the branch, when one is named).
std::string tarball_url(const CodeReference& ref) {
  std::string url = endpoints::base(endpoints::Key::github_api) + "/repos/";
  auto slash = ref.repo.find('/');
  url += url_segment(ref.repo.substr(0, slash)) + "/" + url_segment(ref.repo.substr(slash + 1)) +
         "/tarball";
  if (ref.branch) url += "/" + url_segment(*ref.branch);
  return url;
}

// Downloads the tarball to `tarball`, with the GitHub sign-in when there is one; a sign-in the
// server calls bad is retried once without it. What it leaves on failure goes with the caller's
// temporaries.
asio::awaitable<void> download_tarball(CodeReference ref, fs::path tarball) {
  const std::string url = tarball_url(ref);
  net::HeaderList headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "Morvane"}};
  auto secret_op = account::get_secret("github");
  std::optional<std::string> token = co_await std::move(secret_op);
  const bool signed_in = token && !token->empty();
  net::HeaderList with_token = headers;
  if (signed_in) with_token.emplace_back("Authorization", "Bearer " + *token);

  std::optional<Error> failure;
  try {
    auto op = net::download(url, with_token, tarball, {"Authorization"});
    co_await std::move(op);
  } catch (const Error& e) {
    failure = e;
  }
  if (failure && failure->message().find("Bad credentials") != std::string::npos) {
    failure.reset();
    bool retried = true;
    try {
      auto op = net::download(url, headers, tarball);
      co_await std::move(op);
    } catch (const Error&) {
      retried = false;
    }
    if (!retried) {
      throw Error("couldn't fetch the code; your GitHub sign-in has expired, so connect GitHub again");
    }
  }
  if (failure) {
    if (auto why = projects::explain_github_error(failure->message(), ref.repo, signed_in)) {
      throw Error(*why);
    }
    throw Error("couldn't fetch the code", {error_text(*failure)});
  }
}

// Unpacks the downloaded tarball into `temp`; fails when it can't be unpacked or holds nothing of
// the wanted subfolder.
asio::awaitable<void> unpack_tarball(CodeReference ref, fs::path tarball, fs::path temp) {
  auto unpack = [tarball, temp, sub = ref.subfolder] {
    return unpack_code_tarball(tarball, temp, sub);
  };
  std::size_t count = 0;
  std::optional<std::string> unpack_error;
  try {
    auto op = core::run_blocking(std::move(unpack));
    count = co_await std::move(op);
  } catch (const std::exception& e) {
    unpack_error = error_text(e);
  }
  if (unpack_error) {
    throw Error("couldn't unpack the code", {*unpack_error});
  }
  if (count == 0) {
    throw Error(ref.subfolder + " isn't a folder in " + ref.repo);
  }
}

// A shallow clone of a git address into `temp`.
asio::awaitable<void> clone_into(std::string url, fs::path temp) {
  auto clone = [url, temp] { shallow_clone_repo(url, temp); };
  std::optional<std::string> clone_error;
  try {
    auto op = core::run_blocking(std::move(clone));
    co_await std::move(op);
  } catch (const std::exception& e) {
    clone_error = error_text(e);
  }
  if (clone_error) {
    throw Error("couldn't fetch the code", {*clone_error});
  }
}

// Swaps the fetched copy in at the code folder's `name` in one exchange, so a crash leaves the
// earlier copy or the new one (the earlier one goes with `fresh`), and maps it.
projects::Codebase move_into_place(const files::UserFolder& code, files::Temporary& fresh, const CodeReference& ref) {
  fresh.swap_over(ref.folder_name);
  const std::string shown = ref.subfolder.empty() ? ref.folder_name : ref.folder_name + "/" + ref.subfolder;
  if (code.kind(shown) != files::EntryKind::folder) throw Error(ref.subfolder + " isn't a folder in " + ref.repo);
  const fs::path dest = code.path() / shown;
  return projects::Codebase{ref.stored_source(), dest, codebase_map(dest)};
}

}  // namespace

asio::awaitable<projects::Codebase> fetch_codebase(std::string source, fs::path code_folder) {
  const std::string s = text::trim_white_space(source);
  // The system cuts a path at a NUL: "/usr\0/x" would be recorded whole and link /usr.
  if (s.find('\0') != std::string::npos) throw Error("that path isn't allowed");
  fs::path local;
  if (s.size() >= 2 && s.starts_with("~/")) {
    auto home = paths::home_dir();
    if (!home) throw Error("no home dir");
    local = *home / s.substr(2);
  } else {
    local = s;
  }
  if (local.is_absolute()) {
    auto op = link_local_folder(s, local);
    co_return co_await std::move(op);
  }

  const CodeReference ref = parse_code_reference(s);
  auto lock = fetch_lock(ref.folder_name);
  auto locking = lock->lock();
  core::AsyncMutex::Guard guard = co_await std::move(locking);

  // The fetched copy is built beside the earlier one under the program's recorded temporary
  // name (one a killed fetch left goes with the program's next process), the tarball in a
  // working folder of its own beside it; both go when the fetch ends, whatever its outcome.
  const files::UserFolder code = files::UserFolder::open_or_make(code_folder);
  // What a fetch of an earlier version left under its unmarked names.
  code.remove(".fetch-" + ref.folder_name);
  code.remove(".fetch-" + ref.folder_name + ".tar.gz");
  files::Temporary fresh(code, ref.folder_name, files::Temporary::Kind::folder, 0755);
  const fs::path temp = fresh.path();

  if (ref.tarball) {
    files::Temporary download(code, ref.folder_name + ".tar.gz", files::Temporary::Kind::folder, 0700);
    const fs::path tarball = download.path() / "code.tar.gz";
    auto downloading = download_tarball(ref, tarball);
    co_await std::move(downloading);
    auto unpack = unpack_tarball(ref, tarball, temp);
    co_await std::move(unpack);
  } else {
    auto clone = clone_into(s, temp);
    co_await std::move(clone);
  }

  auto finish = [&code, &fresh, ref] { return move_into_place(code, fresh, ref); };
  auto op = core::run_blocking(std::move(finish));
  projects::Codebase codebase = co_await std::move(op);
  co_return codebase;
}

}  // namespace morvane::context
