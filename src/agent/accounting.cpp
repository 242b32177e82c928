/*
 * Turns the agent's output lines into cost, token and utilisation figures, writes them to small
 * files in the chats folder and publishes them. account_stream_event drives a turn: its first init
 * or assistant line stores a utilisation snapshot, main-agent assistant lines update the context
 * size, and the result line is priced, compared with the snapshot and added to the totals.
 * Snapshots and session totals live in one process-wide Books, whose lock also covers each
 * read-change-write of a totals file. turn_cost takes that lock itself, so it must be called
 * without it.
 */
#include "agent/accounting.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include "account/stores.hpp"
#include "agent/output_reader.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/chat_log.hpp"
#include "projects/names.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::agent {

namespace {

// In seconds, and inclusive: a usage document aged 599 still serves as a turn's start, one aged
// 600 doesn't.
constexpr std::uint64_t kSnapshotMaxAge = 599;

double number_or_zero(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The pointer points into `v`, so it must not outlive it. Null means a key was missing or a step
// wasn't an object; a member that holds JSON null still gives a non-null pointer, so callers check
// the type of what they get.
const Json* path_of(const Json& v, std::initializer_list<const char*> keys) {
  const Json* cur = &v;
  for (const char* k : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// The four token counts of a usage object, each counted only when it is an unsigned integer.
std::uint64_t token_sum(const Json* usage) {
  if (usage == nullptr || !usage->is_object()) return 0;
  std::uint64_t sum = 0;
  for (const char* k : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens",
                        "output_tokens"}) {
    auto it = usage->find(k);
    // Negative, fractional or textual counts are skipped, not treated as errors: 10 input, 200
    // cache-read and 5.5 output tokens give 210.
    if (it != usage->end() && it->is_number_unsigned()) sum += it->get<std::uint64_t>();
  }
  return sum;
}

// Snapshots of the utilisation at the start of each project's turn, and the last running total
// of each session, behind one process-wide lock.
struct Books {
  std::mutex mu;
  // An entry's presence marks a turn under way, even when the snapshot in it is invalid; the
  // result line removes it.
  std::map<std::string, UsageSnapshot> snapshots;
  std::map<std::string, double> session_totals;  // session id -> last total_cost_usd seen
};

Books& books() {
  // Never destroyed, so a thread still accounting while the process exits finds a live lock and
  // maps.
  static auto* b = new Books();
  return *b;
}

// A missing, unparsable or non-object file reads as an empty object, so the sums that build on it
// start from 0.
Json read_totals_object(const std::filesystem::path& file) {
  auto text = files::read_kept_record(file);
  if (!text) return Json::object();
  auto v = json::parse(*text);
  if (!v || !v->is_object()) return Json::object();
  return std::move(*v);
}

// The accounting files are kept on a best-effort basis: a failed write never fails the turn, but
// it is reported.
void write_quietly(const std::filesystem::path& file, std::string_view text) {
  try {
    files::write_file_atomic(file, text);
  } catch (...) {
    report_error("couldn't write " + file.string());
  }
}

// The last running total stored for `session`, or nothing when the file names another session
// (or is missing or unreadable).
std::optional<double> stored_session_total(const std::filesystem::path& file,
                                           const std::string& session) {
  auto text = files::read_kept_record(file);
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  if (!v || !v->is_object() || json::text_member(*v, "session") != session) return std::nullopt;
  auto total = v->find("total");
  if (total == v->end() || !total->is_number()) return std::nullopt;
  return total->get<double>();
}

// The per-turn figure, or -1 when the line has none, which tells turn_cost to fall back on the
// running total. Two models at 0.02 and 0.01 give 0.03.
double cost_since_last_result(const Json& result) {
  const Json* since = path_of(result, {"model_usage_since_last_result"});
  if (since == nullptr || !since->is_object()) return -1;
  double sum = 0;
  bool any = false;
  for (const auto& [model, usage] : since->items()) {
    if (!usage.is_object()) continue;
    auto it = usage.find("costUSD");
    if (it != usage.end() && it->is_number()) {
      sum += it->get<double>();
      any = true;
    }
  }
  // An empty object is a real answer, a turn that cost 0. Entries without a single numeric costUSD
  // are no answer, hence -1.
  return any || since->empty() ? sum : -1;
}

}  // namespace

UsagePair usage_utilization(const Json& usage) {
  UsagePair out;
  if (const Json* v = path_of(usage, {"unifiedWindows", "five_hour", "utilization"})) {
    out.five_hour = number_or_zero(*v);
  }
  if (const Json* v = path_of(usage, {"unifiedWindows", "seven_day", "utilization"})) {
    out.weekly = number_or_zero(*v);
  }
  return out;
}

UsageSnapshot take_usage_snapshot(const account::AccountStores& stores, std::uint64_t now) {
  Json usage = account::read_usage(stores);
  UsageSnapshot snap;
  const Json* at = path_of(usage, {"at"});
  if (at == nullptr || !at->is_number_unsigned()) return snap;
  std::uint64_t when = at->get<std::uint64_t>();
  // A time stamp ahead of `now` counts as age 0; the plain unsigned subtraction would wrap to a
  // huge age and refuse the document.
  std::uint64_t age = now > when ? now - when : 0;
  if (age > kSnapshotMaxAge) return snap;
  snap.valid = true;
  snap.usage = usage_utilization(usage);
  return snap;
}

double turn_cost(const std::string& project_id, const Json& result,
                 const std::optional<std::filesystem::path>& last_total_file) {
  double total = 0;
  if (const Json* t = path_of(result, {"total_cost_usd"})) total = number_or_zero(*t);
  // Without a session id the project's own key is used, so running totals of different projects
  // don't mix.
  std::string session = json::text_member(result, "session_id").value_or("project:" + project_id);
  double since = cost_since_last_result(result);
  auto& b = books();
  std::lock_guard lock(b.mu);
  auto it = b.session_totals.find(session);
  double cost = since;
  if (cost < 0) {
    // Without the per-turn figure: the growth of the running total since the last result of the
    // session, in this run or (from the file) before a restart. A total that went down (a fresh
    // session under a reused id) counts whole.
    std::optional<double> last;
    // Memory goes before the file, which is read only for a session this run hasn't seen yet.
    if (it != b.session_totals.end()) last = it->second;
    else if (last_total_file) last = stored_session_total(*last_total_file, session);
    double before = last.value_or(0);
    // With 0.50 before, a total of 0.80 costs 0.30, while a total of 0.20 costs 0.20.
    cost = total >= before ? total - before : total;
  }
  // Kept even when the per-turn figure was used, so a later result without that figure is measured
  // from the right total.
  b.session_totals[session] = total;
  if (last_total_file) {
    // The file holds one session at a time. Its name is stored along with the total so that
    // stored_session_total can refuse a total that belongs to another session.
    Json kept = Json::object();
    kept["session"] = session;
    kept["total"] = total;
    write_quietly(*last_total_file, json::compact(kept));
  }
  return cost;
}

// `record` is const, so indexing it doesn't create missing keys: it must hold all four keys named
// below. Other members of `totals` pass through unchanged.
Json add_turn_to_totals(Json totals, const Json& record) {
  if (!totals.is_object()) totals = Json::object();
  for (const char* k : {"cost", "tokens", "fiveHour", "weekly"}) {
    double old = totals.contains(k) ? number_or_zero(totals[k]) : 0.0;
    totals[k] = old + number_or_zero(record[k]);
  }
  // A stored 3 becomes 4; a missing, negative or non-integer count starts again at 1.
  if (totals.contains("turns") && totals["turns"].is_number_unsigned()) {
    totals["turns"] = totals["turns"].get<std::uint64_t>() + 1;
  } else {
    totals["turns"] = std::uint64_t{1};
  }
  return totals;
}

void account_stream_event(const ReaderContext& ctx, const Json& line) {
  auto type = json::text_member(line, "type");
  if (!type) return;
  const std::string& id = ctx.project_id;
  std::uint64_t now = clock::unix_now();
  {
    auto& b = books();
    std::lock_guard lock(b.mu);
    bool starts_turn =
        *type == "assistant" || (*type == "system" && json::text_member(line, "subtype") == "init");
    if (starts_turn) {
      // Only the first such line of a turn gets here with no entry, so later assistant lines can't
      // move the starting point.
      if (!b.snapshots.count(id) && ctx.stores) b.snapshots[id] = take_usage_snapshot(*ctx.stores, now);
    }
  }
  if (*type == "result") {
    // The per-turn cost needs the books' lock itself; take it before the accounting section.
    double cost = turn_cost(id, line,
                            ctx.projects ? chat_file(ctx.projects->chats_folder, id, ".session.json")
                                         : std::nullopt);
    auto& b = books();
    std::lock_guard lock(b.mu);
    Json usage_doc = ctx.stores ? account::read_usage(*ctx.stores) : Json();
    UsagePair current = usage_utilization(usage_doc);
    // Without a valid snapshot the start equals the current figures, and the turn adds 0 to both
    // utilisations instead of the whole window's use.
    UsagePair start = current;
    auto snap = b.snapshots.find(id);
    if (snap != b.snapshots.end()) {
      if (snap->second.valid) start = snap->second.usage;
      // Removed even when invalid, so that the next turn takes its own snapshot.
      b.snapshots.erase(snap);
    }
    Json record = Json::object();
    record["type"] = "morvane_cost";
    record["cost"] = cost;
    record["tokens"] = token_sum(path_of(line, {"usage"}));
    const Json* duration = path_of(line, {"duration_ms"});
    record["durationMs"] = duration ? *duration : Json();
    // A figure that fell during the turn, as when a window starts over, counts as 0: from 12 to 15
    // records 3, from 90 to 4 records 0.
    record["fiveHour"] = std::max(0.0, current.five_hour - start.five_hour);
    record["weekly"] = std::max(0.0, current.weekly - start.weekly);

    // Stays null, and is published as null, when there is no project list or the id gives no file.
    Json totals;
    if (ctx.projects) {
      if (auto file = chat_file(ctx.projects->chats_folder, id, ".cost.json")) {
        totals = add_turn_to_totals(read_totals_object(*file), record);
        write_quietly(*file, json::compact(totals));
      }
    }
    // The books' lock is still held for both publications, so nothing they call on this thread may
    // enter turn_cost or add_project_cost: the mutex isn't recursive.
    publish_chat_record(ctx.projects.get(), id, record);
    events::publish_project_event("project-cost", id, "totals", std::move(totals));
  }

  if (*type == "assistant") {
    const Json* parent = path_of(line, {"parent_tool_use_id"});
    // A line with a parent tool use comes from a sub-agent, whose usage says nothing about the
    // main agent's context.
    if (parent != nullptr && !parent->is_null()) return;
    std::uint64_t tokens = token_sum(path_of(line, {"message", "usage"}));
    // A line without usable counts leaves the last stored size in place instead of overwriting it
    // with 0.
    if (tokens == 0) return;
    if (ctx.projects) {
      if (auto file = chat_file(ctx.projects->chats_folder, id, ".context")) {
        write_quietly(*file, std::to_string(tokens));
      }
    }
    events::publish_project_event("context-size", id, "tokens", Json(tokens));
  }
}

// Leaves `turns` and the two utilisations alone, since such a run is no turn of the chat.
void add_project_cost(const std::filesystem::path& chats_folder, const std::string& project_id,
                      double cost, std::uint64_t tokens) {
  auto file = chat_file(chats_folder, project_id, ".cost.json");
  if (!file) return;
  Json totals;
  {
    // Serialised with the turns' totals updates, so neither loses the other's addition.
    auto& b = books();
    std::lock_guard lock(b.mu);
    totals = read_totals_object(*file);
    totals["cost"] = (totals.contains("cost") ? number_or_zero(totals["cost"]) : 0.0) + cost;
    totals["tokens"] = (totals.contains("tokens") ? number_or_zero(totals["tokens"]) : 0.0) +
                       static_cast<double>(tokens);
    write_quietly(*file, json::compact(totals));
  }
  // Published after the lock is released, from the local copy that was just written.
  events::publish_project_event("project-cost", project_id, "totals", std::move(totals));
}

// Any value that parses is returned as stored, without filling in missing keys; the zeros below
// stand in only for a file that can't be read or parsed.
Json read_cost_totals(const std::filesystem::path& chats_folder, const std::string& project_id) {
  if (auto file = chat_file(chats_folder, project_id, ".cost.json")) {
    if (auto text = files::read_kept_record(*file)) {
      if (auto v = json::parse(*text)) return std::move(*v);
    }
  }
  Json out = Json::object();
  for (const char* k : {"cost", "tokens", "fiveHour", "weekly", "turns"}) out[k] = 0;
  return out;
}

std::uint64_t read_context_size(const std::filesystem::path& chats_folder,
                                const std::string& project_id) {
  auto file = chat_file(chats_folder, project_id, ".context");
  if (!file) return 0;
  auto text = files::read_kept_record(*file);
  if (!text) return 0;
  std::string trimmed = text::trim_white_space(*text);
  std::string_view digits(trimmed);
  // from_chars accepts no plus sign, so one is dropped first: "+42" reads as 42, "++42" as 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be a number that fits: "12k" and a value beyond 64 bits both read as 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// Callers treat nothing as "no file" and skip their reading or writing. The suffix is appended as
// it is, so it brings its own dot: "p1" and ".context" give "p1.context".
std::optional<std::filesystem::path> chat_file(const std::filesystem::path& chats_folder,
                                               const std::string& project_id,
                                               std::string_view suffix) {
  if (!projects::is_plain_file_id(project_id)) return std::nullopt;
  return chats_folder / (project_id + std::string(suffix));
}

}  // namespace morvane::agent
