// Pieces of the desktop host shared by its files. GTK main thread only, unless said otherwise.
#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace morvane::window {

inline constexpr const char* kAppScheme = "morvane";
inline constexpr const char* kAppOrigin = "morvane://localhost";
inline constexpr const char* kAppUrl = "morvane://localhost/";

// The content security policy every page of the interface is served with.
const std::string& content_security_policy();

// True for addresses of the interface itself: morvane://localhost/...
bool is_app_uri(std::string_view uri);

// Serves morvane://localhost/<path> from the compiled-in interface files.
void register_app_scheme(WebKitWebContext* context);

// The per-run random nonce every message of the bridge carries (hex text).
const std::string& run_nonce();

// A script message's reply, held until it is answered with a text (once; the record is freed
// then). Made on the main thread from the message it answers.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string answer;  // the text handed to the page
};
PendingReply* hold_reply(WebKitScriptMessageReply* reply, JSCValue* message);
// Main thread: sends `answer` and frees the record.
void finish(PendingReply* p);
// Any thread: hands the answer to the main thread, which sends it.
void finish_later(PendingReply* p, std::string answer);

// Installs the bridge script (top frame, app scheme only) and the "morvane" message handler.
void install_command_channel(WebKitUserContentManager* manager, GtkWindow* window);

// Pushes published events into the page: one queue, drained by one GTK idle callback in batches.
// Safe to call from any thread.
void start_event_pump(WebKitWebView* view);
void queue_window_event(const std::string& name, std::string payload_json);

// Navigation, new windows, links, native alert/confirm and file drops.
void install_view_policies(WebKitWebView* view, GtkWindow* window);

// Opens an address in the system's default program (http, https, mailto, tel only).
bool open_external(const std::string& uri);
// Shows a path selected in the system's file manager.
void reveal_path(const std::string& path);

// The folder picker: a native dialog with that title; calls `done` with the path or nothing.
void pick_folder(GtkWindow* parent, const std::string& title,
                 void (*done)(const char* path, void* data), void* data);

// Lets the core bring this window to the front and write to the system clipboard.
void install_desktop_requests(GtkWindow* window);

// Test support: when MORVANE_WINDOW_PROBE names a script file, runs it in the page once the
// interface has loaded and prints its answer. Returns false when not requested.
bool install_probe(WebKitWebView* view, WebKitUserContentManager* manager, GtkWindow* window);

}  // namespace morvane::window
