// The command channel between the interface and the core: the bridge script in the top frame,
// and the "morvane" script message handler with reply. `call` runs on the run time; its answer is
// handed back to the GTK main thread, which alone touches WebKit.
#include <sys/random.h>

#include <boost/asio/co_spawn.hpp>
#include <cstdio>

#include "app_state/app_state.hpp"
#include "app/run_modes.hpp"
#include "app/window/host_internal.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace morvane::window {

// Takes its own references to the reply and the script context, because an answer may come after
// the message handler has returned; finish gives both back.
PendingReply* hold_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  return new PendingReply{webkit_script_message_reply_ref(reply),
                          JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
}

// The context is kept because the answer's script string has to be created in it. Each held reply
// must end here once: a second call would use freed memory, and without any the page would wait
// on.
void finish(PendingReply* p) {
  app::mark_start("first answer");
  JSCValue* value = jsc_value_new_string(p->context, p->answer.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

// The answer is stored before the idle callback is queued, since the main thread may run it at
// once and free the record. The caller must not touch `p` afterwards.
void finish_later(PendingReply* p, std::string answer) {
  p->answer = std::move(answer);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        finish(static_cast<PendingReply*>(data));
        // Removing the source makes it run once; a repeat would reach the freed record.
        return G_SOURCE_REMOVE;
      },
      p, nullptr);
}

namespace {

constexpr const char* kHandlerName = "morvane";

// Set by install_command_channel and read by on_message, which passes it to the folder dialog as
// its parent.
GtkWindow* g_parent = nullptr;

// An empty Json gives {"ok":true,"value":null}, the answer of requests that have nothing to
// return.
std::string ok_answer(const Json& value) {
  Json out = Json::object();
  out["ok"] = true;
  out["value"] = value;
  return json::compact(out);
}

std::string error_answer(const std::string& text) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = text;
  return json::compact(out);
}

// For requests settled inside the message handler; they take the same path through finish as the
// late ones.
void answer_now(WebKitScriptMessageReply* reply, JSCValue* message, std::string answer) {
  PendingReply* p = hold_reply(reply, message);
  p->answer = std::move(answer);
  finish(p);
}

bool same_text(const std::string& a, const std::string& b) {
  // Constant time in the length of the expected nonce.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // Runs over the whole of `b` and gathers differences instead of stopping at the first, so the
  // time taken does not show how many leading characters matched. Missing characters of `a` count
  // as 0, and a different length has already set `diff`.
  for (std::size_t i = 0; i < b.size(); ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

// The decoder's description of a value that is not the expected string.
std::string unexpected(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

Error invalid_args(const std::string& key, const std::string& why) {
  return Error("invalid args `" + key + "` for command `call`: " + why);
}

// The body of `call`, as a task of its own on the run time.
boost::asio::awaitable<void> run_call(Json invocation_args, PendingReply* pending) {
  // The arguments are a by-value parameter, so the coroutine keeps them across its suspensions;
  // `pending` is a bare pointer that finish_later takes over at the end.
  std::string answer;
  try {
    if (!invocation_args.is_object() || !invocation_args.contains("cmd")) {
      throw invalid_args("cmd", "command call missing required key cmd");
    }
    const Json& cmd = invocation_args["cmd"];
    // A `cmd` of 7 gives "invalid args `cmd` for command `call`: invalid type: integer `7`,
    // expected a string".
    if (!cmd.is_string()) throw invalid_args("cmd", "invalid type: " + unexpected(cmd) + ", expected a string");
    if (!invocation_args.contains("args")) {
      throw invalid_args("args", "command call missing required key args");
    }
    // The page can call before setup has registered the state; the call then waits here without
    // blocking a thread.
    auto state = app_state::try_state();
    if (!state) state = co_await app_state::wait_state();
    // Only the "args" member is moved out, so `cmd`, a reference into the same object, stays
    // valid.
    Json result = co_await commands::dispatch(*state, cmd.get<std::string>(),
                                              std::move(invocation_args["args"]));
    answer = ok_answer(result);
  } catch (...) {
    // Failed argument checks and failed commands alike become an answer; an escaping exception
    // would skip finish_later and leave the page waiting.
    answer = error_answer(error_text(std::current_exception()));
  }
  finish_later(pending, std::move(answer));
}


// Checks the nonce first, then picks the request by `op`. Each branch either answers at once or
// holds the reply for later, and returns TRUE to tell WebKit that the reply is taken care of.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) {
  std::optional<Json> parsed;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = json::parse(text ? text : "");
    g_free(text);
  }
  // Only the bridge of the top frame knows the nonce; anything else is refused unread.
  auto nonce = parsed ? json::text_member(*parsed, "nonce") : std::nullopt;
  // A message that is not a string leaves `parsed` empty and is refused here too.
  if (!parsed || !parsed->is_object() || !nonce || !same_text(*nonce, run_nonce())) {
    answer_now(reply, message, error_answer("forbidden"));
    return TRUE;
  }
  Json& m = *parsed;
  std::string op = json::text_member(m, "op").value_or("");
  if (op == "invoke") {
    app::mark_start("first call");
    std::string command = json::text_member(m, "command").value_or("");
    if (command != "call") {
      answer_now(reply, message, error_answer("Command " + command + " not found"));
      return TRUE;
    }
    PendingReply* pending = hold_reply(reply, message);
    // Missing arguments become null, which run_call turns down because it is not an object.
    Json args = m.contains("args") ? std::move(m["args"]) : Json();
    core::spawn_detached(core::io(), run_call(std::move(args), pending), "a window call");
    return TRUE;
  }
  if (op == "openUrl") {
    std::string url = json::text_member(m, "url").value_or("");
    if (open_external(url)) {
      answer_now(reply, message, ok_answer(Json()));
    } else {
      answer_now(reply, message, error_answer("cannot open " + url));
    }
    return TRUE;
  }
  if (op == "reveal") {
    // reveal_path returns nothing, so the page gets a success answer in every case.
    reveal_path(json::text_member(m, "path").value_or(""));
    answer_now(reply, message, ok_answer(Json()));
    return TRUE;
  }
  if (op == "pickFolder") {
    PendingReply* pending = hold_reply(reply, message);
    // The callback is a plain function pointer and cannot capture, so the held reply travels as
    // `data`. Without a chosen path the answer is a success with the value null, not an error.
    pick_folder(
        g_parent, json::text_member(m, "title").value_or(""),
        [](const char* path, void* data) {
          auto* p = static_cast<PendingReply*>(data);
          p->answer = ok_answer(path ? Json(path) : Json());
          finish(p);
        },
        pending);
    return TRUE;
  }
  answer_now(reply, message, error_answer("unknown request " + op));
  return TRUE;
}

std::string make_nonce() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
  // until all 16 are filled; they become 32 hex characters.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("cannot make the window's nonce", {os_error_text(errno)});
    }
    got += static_cast<std::size_t>(n);
  }
  return text::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

// Made at the first call and the same from then on, so the bridge script, the message check and
// the event pump agree on it.
const std::string& run_nonce() {
  static const std::string nonce = make_nonce();
  return nonce;
}

void install_command_channel(WebKitUserContentManager* manager, GtkWindow* window) {
  g_parent = window;
  auto bridge = resources::find("window/bridge.js");
  if (!bridge) throw Error("the window's bridge script is missing from the program");
  // The resource's text must be an expression that can be called, such as a function in
  // parentheses: the nonce is appended as its only argument, quoted as a JSON string.
  std::string source = std::string(*bridge) + "(" + Json(run_nonce()).dump() + ");";
  const char* allow[] = {"morvane://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" must equal kHandlerName.
  g_signal_connect(manager, "script-message-with-reply-received::morvane", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

}  // namespace morvane::window
