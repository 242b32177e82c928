/*
 * Carries a project to and from GitHub by joining REST requests with the git engine's blocking
 * work. Creating and joining both read the token and the login, then hand a lambda to the blocking
 * pool that runs first_push or clone_shared_repo. The listing calls turn GitHub's replies into
 * small objects through member(), so an absent field comes out as null instead of throwing. The
 * repository name prefix ties the two halves together: creation puts it on, and the lists of
 * invitations and repositories keep only names that carry it.
 */
#include "share/github_share.hpp"

#include "account/credentials.hpp"
#include "account/github.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "share/engine.hpp"

namespace morvane::share {

namespace {

namespace asio = boost::asio;
using namespace std::string_literals;

constexpr int kNameAttempts = 20;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A member copied as it is; null when missing.
Json member(const Json& object, const char* key) {
  // A null or an array is answered like a missing key, which lets the nested overload pass through
  // an absent parent.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

Json member(const Json& object, const char* key, const char* inner) {
  return member(member(object, key), inner);
}

bool has_prefixed_name(const Json& repository) {
  Json name = member(repository, "name");
  // get_ref throws on any other type, so the string test must stay in front of it.
  return name.is_string() && starts_with(name.get_ref<const std::string&>(), kRepoPrefix);
}

void require_full_name(std::string_view full_name) {
  if (!is_repo_full_name(full_name)) {
    throw Error("that isn't a GitHub name: " + std::string(full_name));
  }
}

// Arguments travel as values of the callee's own types (see the coroutine rules of the plan).
asio::awaitable<Json> request(std::string method, std::string path, Json body = Json()) {
  std::optional<Json> sent;
  // A null body leaves the optional empty, which is how callers passing Json() ask for a request
  // without one.
  if (!body.is_null()) sent = std::move(body);
  co_return co_await account::github_request(std::move(method), std::move(path), std::move(sent));
}

}  // namespace

bool is_github_login(std::string_view login) {
  if (login.empty() || login.size() > 39) return false;
  // front() and back() need a character to read, so the empty test above has to come first.
  if (login.front() == '-' || login.back() == '-') return false;
  for (char c : login) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_repo_full_name(std::string_view full_name) {
  // The split is at the first slash; a second one lands in the name and fails the character test,
  // so "a/b/c" is refused because of the name "b/c".
  auto slash = full_name.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view owner = full_name.substr(0, slash);
  std::string_view name = full_name.substr(slash + 1);
  if (!is_github_login(owner)) return false;
  // "." and ".." would pass the character test below, yet in a request path they act as directory
  // steps, so they are refused here.
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string invitation_login(std::string_view person) {
  // Trimming first exposes the "@": "  @@octo " becomes "@@octo", then "octo". A blank after the
  // "@" stays and is left for is_github_login to refuse.
  std::string login = text::trim_white_space(person);
  std::size_t at = 0;
  while (at < login.size() && login[at] == '@') ++at;
  return login.substr(at);
}

std::string shared_repo_title(const Json& repository) {
  Json description = member(repository, "description");
  if (description.is_string()) {
    const std::string& d = description.get_ref<const std::string&>();
    // The size test keeps the subtraction from wrapping below zero when the description is shorter
    // than the suffix.
    if (d.size() >= kDesignSuffix.size() &&
        d.compare(d.size() - kDesignSuffix.size(), kDesignSuffix.size(), kDesignSuffix) == 0) {
      return d.substr(0, d.size() - kDesignSuffix.size());
    }
  }
  // The prefix can stand twice, because creation also adds it to a folder name that already has
  // it: "morvane-morvane-my-page" becomes "my page".
  Json name = member(repository, "name");
  std::string title = name.is_string() ? name.get<std::string>() : "Shared design";
  while (starts_with(title, kRepoPrefix)) title.erase(0, kRepoPrefix.size());
  for (char& c : title) {
    if (c == '-') c = ' ';
  }
  return title;
}

asio::awaitable<void> invite_collaborator(std::string full_name, std::string person) {
  std::string login = invitation_login(person);
  if (login.empty()) co_return;
  try {
    // Both checks sit inside the try, so a refused name is also reported as a failed invitation,
    // with the check's error as its cause.
    if (!is_github_login(login)) throw Error("that isn't a GitHub name: " + login);
    require_full_name(full_name);
    Json body = {{"permission", "push"}};
    std::string path = "/repos/" + full_name + "/collaborators/" + login;
    co_await request("PUT"s, path, body);
  } catch (const std::exception& e) {
    throw Error::wrap("couldn't invite " + login, e);
  }
}

asio::awaitable<std::string> create_shared_repo(std::filesystem::path folder,
                                                std::string project_name,
                                                std::vector<std::string> people) {
  // Token and login are settled before anything is created, so a missing sign-in leaves no empty
  // repository on GitHub.
  auto token = co_await account::get_secret("github"s);
  if (!token) throw Error("connect GitHub first");
  auto login = co_await account::github_user();
  if (!login) throw Error("GitHub sign-in has expired; connect it again");

  std::string base;
  fs::path last = folder.filename();
  // A path that ends in a separator has an empty filename, as "/work/site/" does, and takes the
  // fallback name.
  if (last.empty() || last == "." || last == "..") {
    base = "design";
  } else {
    base = text::utf8_lossy(last.string());
  }

  std::optional<std::string> full_name;
  for (int n = 1; n <= kNameAttempts && !full_name; ++n) {
    // For the base "site" the first try is "morvane-site" and the second "morvane-site-2".
    std::string name = std::string(kRepoPrefix) + base + (n == 1 ? "" : "-" + std::to_string(n));
    // With auto_init false the repository starts without a commit, so the first push has no
    // foreign history to be rejected against.
    Json body = {{"name", name},
                 {"private", true},
                 {"description", project_name + std::string(kDesignSuffix)},
                 {"auto_init", false}};
    try {
      Json reply = co_await request("POST"s, "/user/repos"s, body);
      Json got = member(reply, "full_name");
      // The request itself succeeded, so another round could create a second repository; the loop
      // ends and the check below throws.
      if (!got.is_string()) break;
      full_name = got.get<std::string>();
    } catch (const Error& e) {
      // GitHub answers 422 to a name already in use, and only that moves on to the next suffix;
      // other errors leave at once. The test depends on the error text carrying the status.
      if (e.message().find("422") == std::string::npos) throw;
    }
  }
  if (!full_name) throw Error("couldn't find a free repository name");
  // The name came back from GitHub; it still becomes part of request paths and a git address.
  require_full_name(*full_name);

  // The lambda holds copies of what it needs, because it runs on the blocking pool while this
  // coroutine is suspended.
  auto push = [folder, user = *login, url = shared_repo_url(*full_name), secret = *token] {
    first_push(folder, user, url, secret);
  };
  auto op = core::run_blocking(std::move(push));
  co_await std::move(op);

  // Invitations go out one after another once the push is done; a failing one ends the loop with
  // its error, while the repository and earlier invitations remain.
  for (const std::string& person : people) co_await invite_collaborator(*full_name, person);
  co_return *full_name;
}

asio::awaitable<std::vector<Json>> list_repo_invitations() {
  Json reply = co_await request("GET"s, "/user/repository_invitations"s, Json());
  std::vector<Json> out;
  if (!reply.is_array()) co_return out;
  for (const Json& item : reply) {
    Json repository = member(item, "repository");
    if (!has_prefixed_name(repository)) continue;
    out.push_back(Json{{"id", member(item, "id")},
                       {"repo", member(repository, "full_name")},
                       {"name", shared_repo_title(repository)},
                       {"from", member(item, "inviter", "login")}});
  }
  co_return out;
}

asio::awaitable<std::vector<Json>> list_shared_repos() {
  // The prefix filter runs on the fetched page, so a shared repository outside the 100 most
  // recently updated ones is not listed.
  Json reply = co_await request(
      "GET"s, "/user/repos?per_page=100&sort=updated&affiliation=owner,collaborator,organization_member"s,
      Json());
  std::vector<Json> out;
  if (!reply.is_array()) co_return out;
  for (const Json& repository : reply) {
    if (!has_prefixed_name(repository)) continue;
    out.push_back(Json{{"repo", member(repository, "full_name")},
                       {"name", shared_repo_title(repository)},
                       {"from", member(repository, "owner", "login")}});
  }
  co_return out;
}

asio::awaitable<std::vector<Json>> list_repo_people(std::string full_name) {
  require_full_name(full_name);
  Json collaborators = co_await request("GET"s, "/repos/" + full_name + "/collaborators", Json());
  Json invitations;
  // Only this request may fail quietly; an error from the collaborators request above reaches the
  // caller.
  try {
    invitations = co_await request("GET"s, "/repos/" + full_name + "/invitations", Json());
  } catch (const Error&) {
    invitations = Json::array();  // people still show without their pending invitations
  }
  std::vector<Json> out;
  if (collaborators.is_array()) {
    for (const Json& c : collaborators) {
      out.push_back(Json{{"login", member(c, "login")}, {"avatar", member(c, "avatar_url")},
                         {"pending", false}});
    }
  }
  if (invitations.is_array()) {
    for (const Json& i : invitations) {
      out.push_back(Json{{"login", member(i, "invitee", "login")},
                         {"avatar", member(i, "invitee", "avatar_url")},
                         {"pending", true}});
    }
  }
  co_return out;
}

asio::awaitable<std::string> join_shared_repo(std::optional<std::uint64_t> invitation,
                                              std::string full_name,
                                              std::filesystem::path folder) {
  require_full_name(full_name);
  // Accepting comes first because a private repository can't be read by the invited user before
  // that, and both the lookup and the clone below need access. The invitation stays accepted if a
  // later step fails.
  if (invitation) {
    co_await request("PATCH"s, "/user/repository_invitations/" + std::to_string(*invitation), Json());
  }
  auto token = co_await account::get_secret("github"s);
  if (!token) throw Error("connect GitHub first");
  auto login = co_await account::github_user();
  if (!login) throw Error("GitHub sign-in has expired; connect it again");
  // Fetched before the clone, so a repository that can't be read fails here, before the clone
  // touches the folder; the reply serves only for the title.
  Json repository = co_await request("GET"s, "/repos/" + full_name, Json());
  auto clone = [secret = *token, url = shared_repo_url(full_name), folder, user = *login] {
    clone_shared_repo(secret, url, folder, user);
  };
  auto op = core::run_blocking(std::move(clone));
  co_await std::move(op);
  co_return shared_repo_title(repository);
}

}  // namespace morvane::share
