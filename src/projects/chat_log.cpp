#include "projects/chat_log.hpp"

#include <map>
#include <mutex>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/user_folder.hpp"
#include "projects/names.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::projects {

namespace {

constexpr size_t kMaxToolText = 1500;
// The most of a chat log that is read back: its last 64 MiB.
constexpr size_t kMaxReadBytes = size_t{64} << 20;

void shorten(Json& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    if (s.size() <= kMaxToolText) return;
    size_t cut = kMaxToolText;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    s += "…";
  } else if (v.is_array() || v.is_object()) {
    for (auto& child : v) shorten(child);
  }
}

// One lock per project log, so appends of one project are serialised without one global lock.
std::mutex& log_lock(const std::string& id) {
  static std::mutex map_mu;
  static auto* locks = new std::map<std::string, std::mutex>();
  std::lock_guard guard(map_mu);
  return (*locks)[id];
}

}  // namespace

Json tool_result_text(Json record) {
  if (!record.is_object()) return record;
  auto msg = record.find("message");
  if (msg != record.end() && msg->is_object()) {
    auto content = msg->find("content");
    if (content != msg->end() && content->is_array()) {
      for (auto& el : *content) {
        if (!el.is_object()) continue;
        auto type = el.find("type");
        if (type == el.end() || !type->is_string()) continue;
        const char* key = *type == "tool_result" ? "content" : *type == "tool_use" ? "input" : nullptr;
        if (!key) continue;
        auto field = el.find(key);
        if (field != el.end()) shorten(*field);
      }
    }
  }
  auto result = record.find("tool_use_result");
  if (result != record.end()) shorten(*result);
  return record;
}

std::vector<Json> read_chat_log(const ProjectRegistry& registry, const std::string& id) {
  std::vector<Json> out;
  if (!is_plain_file_id(id)) return out;
  // Only a regular file is read, never through a link nor waiting on a FIFO, and of a log past the
  // bound only its recent end: the whole chat of a long project's life is no reason to take
  // hundreds of megabytes, and the first line cut there is left out.
  std::optional<std::string> text;
  try {
    text = files::UserFolder::open(registry.chats_folder).read_tail(id + ".jsonl", kMaxReadBytes + 1);
  } catch (const Error&) {
    return out;  // no chats folder: no chat yet
  }
  if (!text) return out;
  std::string_view rest(*text);
  if (rest.size() > kMaxReadBytes) {
    const size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A damaged byte costs its own record at most: the line is read with the byte replaced by
    // U+FFFD, and every other record still shows.
    std::optional<Json> v =
        text::is_valid_utf8(line) ? json::parse(line) : json::parse(text::utf8_lossy(line));
    if (v) out.push_back(tool_result_text(std::move(*v)));
  }
  return out;
}

void append_chat_log(const ProjectRegistry& registry, const std::string& id, const Json& record) {
  if (!is_plain_file_id(id)) return;
  std::filesystem::path file = registry.chats_folder / (id + ".jsonl");
  try {
    std::string line = json::compact(tool_result_text(record));
    line += '\n';
    std::lock_guard guard(log_lock(id));
    files::append_record(file, line);
  } catch (...) {
    // The log is kept on a best-effort basis and never fails the turn or the command that writes
    // it, but a record it loses is reported.
    report_error("couldn't write the chat log " + file.string());
  }
}

}  // namespace morvane::projects
