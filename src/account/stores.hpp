// The settings, usage and session stores: three small JSON documents in the application data
// folder ("settings.json", "usage.json", "session.json"), read once at start-up, answered from
// memory and written back whole whenever they change.
//
// Every document sits behind a plain lock that is held only to copy or swap it, so readers never
// wait for the disk. Writers of one document are serialised by a second lock held across change,
// file write and swap: two writers never lose an update, and the file always ends up holding the
// same value as memory. Files are replaced atomically (temporary file, fsync, rename), so a crash
// leaves the previous or the new document, never a torn one.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_fwd.hpp"

namespace morvane::account {

// One JSON document behind its own lock.
class JsonDocument {
 public:
  explicit JsonDocument(Json initial);
  ~JsonDocument();
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  Json read() const;  // a copy of the whole document

 private:
  friend void update_json_store(const std::filesystem::path&, JsonDocument&, std::string_view,
                                const std::function<Json(const Json&)>&);
  mutable std::mutex mu_;     // guards value_; held only to copy or swap
  std::mutex writer_;         // serialises writers across change, write and swap
  std::unique_ptr<Json> value_;
};

class AccountStores {
 public:
  AccountStores(std::filesystem::path data_dir, Json usage, Json session, Json settings);

  const std::filesystem::path data_dir;  // the folder of the three files
  JsonDocument usage;
  JsonDocument session;
  JsonDocument settings;
};

// Reads the three files of the folder ("usage.json", "session.json", "settings.json"). Writes
// nothing, creates nothing; a missing or invalid file gives a null document.
std::shared_ptr<AccountStores> load_account_stores(const std::filesystem::path& data_dir);

// The JSON value in the file, or null when the file cannot be read or is not exactly one JSON
// value (white space after it allowed).
Json read_json_store(const std::filesystem::path& file);

// Replaces the document by `value` and writes it, in the pretty form, as `file_name` in the
// folder. A failed write is ignored: memory holds the new value, the file its old content.
void write_json_store(const std::filesystem::path& data_dir, JsonDocument& doc,
                      std::string_view file_name, const Json& value);

// Read-change-write under the document's writer lock: `change` gets the current document and
// returns the new one, which is then written and swapped in as write_json_store does.
void update_json_store(const std::filesystem::path& data_dir, JsonDocument& doc,
                       std::string_view file_name, const std::function<Json(const Json&)>& change);

Json read_usage(const AccountStores& stores);
Json read_session(const AccountStores& stores);
Json read_settings(const AccountStores& stores);

// The setting's text: only a JSON string counts; anything else (absent, another kind of value,
// a settings document that is not an object) gives nothing.
std::optional<std::string> setting(const AccountStores& stores, std::string_view key);

// Sets one setting and writes "settings.json". A settings document that is not an object is
// replaced by an empty object first; an existing key keeps its place, a new key goes last, null is
// stored as null (nothing is ever removed). Never fails.
void put_setting(AccountStores& stores, std::string_view key, const Json& value);

// An event to publish: its name and payload.
using StreamEvent = std::pair<std::string, Json>;

// Looks at one parsed event of the agent program's stream. A "rate_limit_event" becomes the usage
// record (its rate_limit_info plus `at`, whole seconds since 1970), a "system" event with subtype
// "init" the session record; both are stored and returned as "usage" / "session-info" to be
// published by the caller. Anything else gives nothing and changes nothing. Never fails.
std::optional<StreamEvent> observe_stream_event(AccountStores& stores, const Json& event);

}  // namespace morvane::account
