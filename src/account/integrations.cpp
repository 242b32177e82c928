/*
 * Checks a user's key against the service it belongs to and keeps the result in two places: the
 * secret in the credential store, the account label in the settings. Connecting is a chain: the id
 * picks a probe request, the HTTP reply decides acceptance, and the reply body supplies the label.
 * Status asks the credential store which providers have a secret and the settings only for the
 * text to show. GitHub has its own route in status and disconnect, because its account comes from
 * a login lookup instead of a stored label.
 */
#include "account/integrations.hpp"

#include "account/credentials.hpp"
#include "account/github.hpp"
#include "account/providers.hpp"
#include "core/text.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"

namespace morvane::account {

namespace asio = boost::asio;
using endpoints::Key;

namespace {

struct TestRequest {
  std::string url;
  std::string header;
  std::string value;
};

// Chooses a small authenticated read for each id. "github" is in the provider table but has no
// branch here, so connecting it by key fails in test_integration before anything is stored.
std::optional<TestRequest> test_request(const std::string& id, const std::string& secret) {
  auto at = [](Key k, const std::string& path) { return endpoints::base(k) + path; };
  if (id == "vercel") return TestRequest{at(Key::vercel_api, "/v2/user"), "Authorization", "Bearer " + secret};
  if (id == "netlify") return TestRequest{at(Key::netlify_api, "/api/v1/user"), "Authorization", "Bearer " + secret};
  if (id == "miro") return TestRequest{at(Key::miro_api, "/v1/oauth-token"), "Authorization", "Bearer " + secret};
  if (id == "slack") return TestRequest{at(Key::slack_api, "/api/auth.test"), "Authorization", "Bearer " + secret};
  // The key goes bare into a header of its own here, which is why the header name is part of
  // TestRequest: test_integration marks whichever header carries the secret.
  if (id == "gemini") return TestRequest{at(Key::gemini_api, "/v1beta/models?pageSize=1"), "x-goog-api-key", secret};
  if (id == "openai") return TestRequest{at(Key::openai_api, "/v1/models"), "Authorization", "Bearer " + secret};
  // The word before the key differs between services: a secret "abc" is sent as "Key abc" here,
  // "Client-ID abc" to Unsplash and plain "abc" to Pexels.
  if (id == "fal") return TestRequest{at(Key::fal_api, "/v1/models?limit=1"), "Authorization", "Key " + secret};
  if (id == "unsplash") return TestRequest{at(Key::unsplash_api, "/photos?per_page=1"), "Authorization", "Client-ID " + secret};
  if (id == "pexels") return TestRequest{at(Key::pexels_api, "/v1/curated?per_page=1"), "Authorization", secret};
  if (id == "brandfetch") {
    return TestRequest{at(Key::brandfetch_api, "/v2/brands/" + endpoints::base(Key::brandfetch_domain)),
                       "Authorization", "Bearer " + secret};
  }
  return std::nullopt;
}

// The object check lets callers pass the null body left by an unparsable reply.
std::optional<std::string> text_at(const Json& v, const char* key) {
  return v.is_object() ? json::text_member(v, key) : std::nullopt;
}

// Works only from an accepted reply. Fields are tried in order and end in a fixed text, so a 2xx
// reply with an unexpected body still connects. Slack joins two fields instead: team "Acme" and
// user "ann" give "Acme · ann".
std::string label_of(const std::string& id, const Json& reply) {
  if (id == "slack") {
    return text_at(reply, "team").value_or("") + " \u00B7 " + text_at(reply, "user").value_or("");
  }
  if (id == "vercel") {
    const Json* user = reply.is_object() && reply.contains("user") ? &reply["user"] : nullptr;
    if (user != nullptr) {
      if (auto u = text_at(*user, "username")) return *u;
      if (auto e = text_at(*user, "email")) return *e;
    }
    return "connected";
  }
  if (id == "netlify") {
    if (auto e = text_at(reply, "email")) return *e;
    if (auto n = text_at(reply, "full_name")) return *n;
    return "connected";
  }
  if (id == "miro") {
    if (reply.is_object() && reply.contains("user")) {
      if (auto n = text_at(reply["user"], "name")) return *n;
    }
    return "connected";
  }
  return "Key works";
}

}  // namespace

asio::awaitable<std::string> test_integration(std::string provider, std::string secret) {
  auto req = test_request(provider, secret);
  if (!req) throw Error("unknown provider " + provider);
  // The key header is marked sensitive: it never follows a redirect to another host.
  // (Arguments are named locals: g++ 12 miscompiles literals inside co_await expressions.)
  std::string method = "GET";
  net::HeaderList headers;
  headers.emplace_back(req->header, req->value);
  std::vector<std::string> sensitive{req->header};
  auto reply = co_await net::http_request(method, req->url, headers, std::nullopt, sensitive);
  // A body that is not JSON becomes null instead of an error, leaving the decision to the HTTP
  // status below.
  auto parsed = json::parse(reply.body);
  Json body = parsed ? std::move(*parsed) : Json();
  // Slack answers a bad token with HTTP 200 and "ok": false, so this has to come before the status
  // test, which would accept it. Only a boolean false counts; a missing `ok` falls through to the
  // status.
  if (provider == "slack" && body.is_object()) {
    auto ok = body.find("ok");
    if (ok != body.end() && ok->is_boolean() && !ok->get<bool>()) {
      throw Error("Slack says: " + text_at(body, "error").value_or("invalid token"));
    }
  }
  if (reply.status >= 200 && reply.status <= 299) co_return label_of(provider, body);
  const Provider* row = find_provider(provider);
  throw Error((row ? row->name : provider) + " rejected the key (HTTP " +
              std::to_string(reply.status) + ")");
}

asio::awaitable<Json> integrations_status(Json settings) {
  Json out = Json::array();
  for (const auto& row : provider_table()) {
    std::optional<std::string> account;
    if (row.id == "github") {
      account = co_await github_user();
    } else {
      // The presence of a secret decides `connected`, and the label is only display text. A secret
      // without a label shows "Connected"; a label left without a secret shows as not connected.
      bool has_secret = (co_await get_secret(row.id)).has_value();  // the secret goes at once
      if (has_secret) {
        account = text_at(settings, ("integration." + row.id).c_str()).value_or("Connected");
      }
    }
    auto extra = text_at(settings, ("integration." + row.id + ".extra").c_str());
    Json entry = Json::object();
    entry["provider"] = provider_json(row);
    entry["connected"] = account.has_value();
    entry["account"] = account ? Json(*account) : Json();
    entry["extra"] = extra ? Json(*extra) : Json();
    out.push_back(std::move(entry));
  }
  co_return out;
}

// A throw in one step skips those after it, so a refused key leaves the earlier secret and label
// as they were.
asio::awaitable<std::string> integration_connect(std::string provider, std::string secret,
                                                 std::optional<std::string> extra, PutSetting put) {
  if (find_provider(provider) == nullptr) throw Error("unknown service");
  // Trimmed before the test so that the string tested is the string stored: a pasted " abc\n" is
  // sent and kept as "abc".
  std::string trimmed = text::trim_white_space(secret);
  std::string label = co_await test_integration(provider, trimmed);
  co_await set_secret(provider, trimmed);
  put("integration." + provider, Json(label));
  if (extra) {
    std::string value = text::trim_white_space(*extra);
    // A blank value is skipped and keeps what was stored before; clearing it takes
    // integration_extra.
    if (!value.empty()) put("integration." + provider + ".extra", Json(value));
  }
  co_return label;
}

asio::awaitable<void> integration_disconnect(std::string provider, PutSetting put) {
  if (provider == "github") {
    co_await github_disconnect();
  } else {
    co_await delete_secret(provider);
  }
  // Only the label is reset. The ".extra" setting stays, and integrations_status goes on reporting
  // it for a disconnected provider.
  put("integration." + provider, Json());
}

void integration_extra(const std::string& provider, const std::string& extra, const PutSetting& put) {
  put("integration." + provider + ".extra", Json(text::trim_white_space(extra)));
}

}  // namespace morvane::account
