#include "account/credentials.hpp"

#include <libsecret/secret.h>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace morvane::account {

namespace {

constexpr const char* kService = "Morvane";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.morvane.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message
                                                                   : "unknown Secret Service error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Connects to the Secret Service (and checks that it answers); throws the "open" error.
void open_store() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) throw Error("couldn't open the credential store", {take_message(error)});
  g_object_unref(service);
}

std::optional<std::string> lookup_blocking(const std::string& provider) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService,
                                              "account", provider.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  if (secret == nullptr) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  if (out.empty()) return std::nullopt;
  return out;
}

void store_blocking(const std::string& provider, const std::string& secret) {
  open_store();
  GError* error = nullptr;
  std::string label = std::string(kService) + " – " + provider;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           secret.c_str(), nullptr, &error, "service", kService,
                                           "account", provider.c_str(), nullptr);
  if (!ok) throw Error("couldn't save to the credential store", {take_message(error)});
}

void clear_blocking(const std::string& provider) {
  open_store();
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", kService,
                                                "account", provider.c_str(), nullptr);
  // FALSE without an error: there was nothing to remove.
  if (!removed && error != nullptr) {
    throw Error("couldn't remove from the credential store", {take_message(error)});
  }
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> get_secret(std::string provider) {
  auto work = [provider]() -> std::optional<std::string> {
    try {
      return lookup_blocking(provider);
    } catch (...) {
      return std::nullopt;
    }
  };
  try {
    co_return co_await core::run_blocking(std::move(work));
  } catch (...) {
    report_error("couldn't read the stored key for " + provider);
  }
  co_return std::nullopt;
}

boost::asio::awaitable<void> set_secret(std::string provider, std::string secret) {
  auto work = [provider, secret] { store_blocking(provider, secret); };
  co_await core::run_blocking(std::move(work));
}

boost::asio::awaitable<void> delete_secret(std::string provider) {
  auto work = [provider] { clear_blocking(provider); };
  co_await core::run_blocking(std::move(work));
}

boost::asio::awaitable<void> github_disconnect() { co_await delete_secret("github"); }

}  // namespace morvane::account
