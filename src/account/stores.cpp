/*
 * Keeps three JSON documents in memory with a file behind each, and turns events of the agent's
 * stream into two of them. Changes after loading all go through update_json_store, which computes
 * the new value, writes the file and then swaps memory; put_setting and write_json_store are thin
 * layers over it. Reads hand out copies, so a value already read does not follow later changes.
 */
#include "account/stores.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace morvane::account {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsageFile = "usage.json";
constexpr std::string_view kSessionFile = "session.json";
constexpr std::string_view kSettingsFile = "settings.json";

using json::member;

}  // namespace

JsonDocument::JsonDocument(Json initial) : value_(std::make_unique<Json>(std::move(initial))) {}
// Defined here because the header knows Json only by its forward declaration, and unique_ptr needs
// the complete type to delete it.
JsonDocument::~JsonDocument() = default;

Json JsonDocument::read() const {
  std::lock_guard lock(mu_);
  return *value_;
}

AccountStores::AccountStores(fs::path dir, Json usage_doc, Json session_doc, Json settings_doc)
    : data_dir(std::move(dir)),
      usage(std::move(usage_doc)),
      session(std::move(session_doc)),
      settings(std::move(settings_doc)) {}

std::shared_ptr<AccountStores> load_account_stores(const fs::path& data_dir) {
  Json usage = read_json_store(data_dir / kUsageFile);
  Json session = read_json_store(data_dir / kSessionFile);
  Json settings = read_json_store(data_dir / kSettingsFile);
  return std::make_shared<AccountStores>(data_dir, std::move(usage), std::move(session),
                                         std::move(settings));
}

Json read_json_store(const fs::path& file) {
  auto bytes = files::read_kept_record(file);
  // nullptr converts to a JSON null, so callers see the same value for an unreadable file and for
  // one with invalid content.
  if (!bytes) return nullptr;
  auto value = json::parse(*bytes);
  if (!value) return nullptr;
  return std::move(*value);
}

void update_json_store(const fs::path& data_dir, JsonDocument& doc, std::string_view file_name,
                       const std::function<Json(const Json&)>& change) {
  // Taken before the read so that no other writer can replace the value `change` is working on.
  // The mutex is not recursive: `change` must not update the same document. If it throws, file and
  // memory both keep the old value.
  std::lock_guard writer(doc.writer_);
  Json next = change(doc.read());
  try {
    files::write_file_atomic(data_dir / file_name, json::pretty(next));
  } catch (...) {
    // Not writable (folder missing, no access, disk full): memory still takes the new value, and
    // the lost write is reported.
    report_error("couldn't save " + (data_dir / file_name).string());
  }
  // Locks are taken in the order writer_, then mu_, and read() takes mu_ alone, so the two cannot
  // deadlock. Until this point readers still get the old value.
  std::lock_guard lock(doc.mu_);
  *doc.value_ = std::move(next);
}

void write_json_store(const fs::path& data_dir, JsonDocument& doc, std::string_view file_name,
                      const Json& value) {
  update_json_store(data_dir, doc, file_name, [&value](const Json&) { return value; });
}

Json read_usage(const AccountStores& stores) { return stores.usage.read(); }
Json read_session(const AccountStores& stores) { return stores.session.read(); }
Json read_settings(const AccountStores& stores) { return stores.settings.read(); }

std::optional<std::string> setting(const AccountStores& stores, std::string_view key) {
  return json::text_member(stores.settings.read(), key);
}

void put_setting(AccountStores& stores, std::string_view key, const Json& value) {
  update_json_store(stores.data_dir, stores.settings, kSettingsFile, [&](const Json& current) {
    Json next = current.is_object() ? current : Json::object();
    next[std::string(key)] = value;
    return next;
  });
}

std::optional<StreamEvent> observe_stream_event(AccountStores& stores, const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const Json* type = member(event, "type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const auto& type_text = type->get_ref<const std::string&>();

  if (type_text == "rate_limit_event") {
    const Json* info = member(event, "rate_limit_info");
    Json record = info == nullptr ? Json() : *info;
    // A rate_limit_info that is neither an object nor null is not a usage record.
    if (!record.is_null() && !record.is_object()) return std::nullopt;
    // A missing and a null rate_limit_info both end up as an object holding just `at`.
    if (record.is_null()) record = Json::object();
    record["at"] = clock::unix_now();  // replaces an existing `at` in its place
    // Stored before the return below moves the record out.
    write_json_store(stores.data_dir, stores.usage, kUsageFile, record);
    return StreamEvent{"usage", std::move(record)};
  }

  if (type_text == "system") {
    const Json* subtype = member(event, "subtype");
    if (subtype == nullptr || !subtype->is_string() || *subtype != "init") return std::nullopt;
    Json record = Json::object();
    // Absent fields are stored as null, so the record has the same seven keys each time, counting
    // `at`.
    for (const char* key : {"model", "mcp_servers", "skills", "plugins", "agents",
                            "claude_code_version"}) {
      const Json* v = member(event, key);
      record[key] = v == nullptr ? Json() : *v;
    }
    record["at"] = clock::unix_now();
    write_json_store(stores.data_dir, stores.session, kSessionFile, record);
    return StreamEvent{"session-info", std::move(record)};
  }
  return std::nullopt;
}

}  // namespace morvane::account
