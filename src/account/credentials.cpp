/*
 * Reads, stores and removes secrets in the Secret Service through libsecret, whose functions are
 * reached by pointers looked up on first use. Each coroutine hands a blocking helper to
 * run_blocking, so the caller's executor is not held up. Storing and removing first check that the
 * service answers and pass failures on; reading turns a failure into "nothing". All three find an
 * entry by the same schema, service and account, so these must stay alike.
 */
#include "account/credentials.hpp"

#include <libsecret/secret.h>

#include <type_traits>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/system_library.hpp"

namespace morvane::account {

namespace {

// Part of every entry's lookup key as well as its label: with another value, entries already
// stored would no longer be found.
constexpr const char* kService = "Morvane";

// libsecret (with GLib and GIO under it) is opened the first time a credential is read or
// written, never at the program's start: the tool server, for one, must answer within milliseconds.
struct SecretLibrary {
  // The types come from the library's headers through decltype, which checks the calls without
  // linking to the functions.
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_password_lookup_sync) password_lookup_sync;
  decltype(&::secret_password_store_sync) password_store_sync;
  decltype(&::secret_password_clear_sync) password_clear_sync;
  decltype(&::secret_password_free) password_free;
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
};

SecretLibrary load_libsecret() {
  constexpr const char* kFile = MORVANE_LIBSECRET_FILE;
  const std::string what = "couldn't open the credential store";
  void* handle = core::open_system_library(kFile, what);
  // Casts each address to the type of the member it fills. The compiler cannot check that the
  // symbol name belongs to that member, so a mismatched pair would show only when called.
  auto get = [&](auto& slot, const char* symbol) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
        core::system_library_symbol(handle, kFile, symbol, what));
  };
  SecretLibrary lib{};
  get(lib.service_get_sync, "secret_service_get_sync");
  get(lib.password_lookup_sync, "secret_password_lookup_sync");
  get(lib.password_store_sync, "secret_password_store_sync");
  get(lib.password_clear_sync, "secret_password_clear_sync");
  get(lib.password_free, "secret_password_free");
  // GLib's, found through libsecret's own dependencies.
  get(lib.error_free, "g_error_free");
  get(lib.object_unref, "g_object_unref");
  return lib;
}

const SecretLibrary& libsecret() {
  // Loaded once, even with several threads calling. If loading throws, the static stays unset and
  // the next call tries again.
  static const SecretLibrary lib = load_libsecret();
  return lib;
}

// The null name ends the attribute list. With no flags set, libsecret matches the schema name too,
// so renaming it would hide existing entries.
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

// Takes over the error: the text is copied before the error is freed, and the caller must not use
// it again. Null is allowed.
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message
                                                                   : "unknown Secret Service error";
  if (error != nullptr) libsecret().error_free(error);
  return text;
}

// Connects to the Secret Service (and checks that it answers); throws the "open" error.
void open_store() {
  GError* error = nullptr;
  SecretService* service = libsecret().service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) throw Error("couldn't open the credential store", {take_message(error)});
  // The call returned a reference of our own; only the fact that it succeeded was wanted.
  libsecret().object_unref(service);
}

// An error, a missing entry and an empty secret all answer nothing. The attributes are C varargs:
// plain char pointers in name and value pairs, closed by a null pointer.
std::optional<std::string> lookup_blocking(const std::string& provider) {
  GError* error = nullptr;
  gchar* secret = libsecret().password_lookup_sync(schema(), nullptr, &error, "service", kService,
                                              "account", provider.c_str(), nullptr);
  if (error != nullptr) libsecret().error_free(error);
  if (secret == nullptr) return std::nullopt;
  std::string out(secret);
  libsecret().password_free(secret);  // wipes the copy libsecret made
  if (out.empty()) return std::nullopt;
  return out;
}

void store_blocking(const std::string& provider, const std::string& secret) {
  // Goes first so that an unreachable service is reported as a failure to open, not to save.
  open_store();
  GError* error = nullptr;
  // The name a keyring viewer shows, for example "Morvane – github"; lookups don't use it.
  std::string label = std::string(kService) + " – " + provider;
  gboolean ok = libsecret().password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           secret.c_str(), nullptr, &error, "service", kService,
                                           "account", provider.c_str(), nullptr);
  if (!ok) throw Error("couldn't save to the credential store", {take_message(error)});
}

void clear_blocking(const std::string& provider) {
  open_store();
  GError* error = nullptr;
  gboolean removed = libsecret().password_clear_sync(schema(), nullptr, &error, "service", kService,
                                                "account", provider.c_str(), nullptr);
  // FALSE without an error: there was nothing to remove.
  if (!removed && error != nullptr) {
    throw Error("couldn't remove from the credential store", {take_message(error)});
  }
}

}  // namespace

// Never throws a failed read at the caller. The inner catch quietly covers the library and the
// lookup; the outer one reports a failure to run the work at all.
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
  // Captured by value, so the work owns its strings while it runs elsewhere. What it throws
  // reaches the caller.
  auto work = [provider, secret] { store_blocking(provider, secret); };
  co_await core::run_blocking(std::move(work));
}

boost::asio::awaitable<void> delete_secret(std::string provider) {
  auto work = [provider] { clear_blocking(provider); };
  co_await core::run_blocking(std::move(work));
}

// Removes the local token only; no request is sent to GitHub.
boost::asio::awaitable<void> github_disconnect() { co_await delete_secret("github"); }

}  // namespace morvane::account
