// Test support for the window tests: with MORVANE_WINDOW_PROBE naming a script file, the host runs
// that script as an async function in the interface's page once it has loaded, and prints its
// answer as one line "[morvane] probe: <json>" on standard output, then closes the window. While
// a probe is requested the page also gets the "morvaneProbe" message handler, through which the
// script asks the core to publish numbered events, or the host to save a PNG snapshot of the
// window, minimise it, report its state and the clipboard's text, or print "[morvane] probe ready"
// (the script then holds the window open until a stop signal ends the program). Without the
// variable none of this exists.
#include <cairo.h>

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <cstdlib>

#include "core/event_bus.hpp"
#include "app/run_modes.hpp"
#include "app/window/host_internal.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace morvane::window {

namespace {

struct Probe {
  std::string script;
  bool started = false;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
};

Probe& probe() {
  static auto* p = new Probe();
  return *p;
}

void print_line(const std::string& json_text) {
  std::string line = "[morvane] probe: " + json_text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void probe_done(GObject* view, GAsyncResult* result, gpointer) {
  // Where the start's time went, for the start benchmark (the moments of app/start_marks.hpp).
  std::string marks = "[morvane] start: " + app::start_marks_json() + "\n";
  std::fwrite(marks.data(), 1, marks.size(), stdout);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    Json out = Json::object();
    out["probeError"] = error->message ? error->message : "";
    print_line(out.dump());
    g_error_free(error);
    gtk_main_quit();
    return;
  }
  char* text = value ? jsc_value_to_json(value, 0) : nullptr;
  print_line(text ? text : "null");
  g_free(text);
  if (value) g_object_unref(value);
  // The probe's run ends with its answer.
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto& p = probe();
  if (event == WEBKIT_LOAD_COMMITTED) app::mark_start("page committed");
  if (event != WEBKIT_LOAD_FINISHED || p.started) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_uri(uri)) return;
  p.started = true;
  app::mark_start("page loaded");
  webkit_web_view_call_async_javascript_function(view, p.script.data(),
                                                 static_cast<gssize>(p.script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, probe_done, nullptr);
}

void snapshot_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* a = static_cast<PendingReply*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface) {
    a->answer = cairo_surface_write_to_png(surface, a->answer.c_str()) == CAIRO_STATUS_SUCCESS
                  ? "saved"
                  : "not saved";
    cairo_surface_destroy(surface);
  } else {
    a->answer = error && error->message ? error->message : "no snapshot";
  }
  if (error) g_error_free(error);
  finish(a);
}

gboolean on_probe_message(WebKitUserContentManager*, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_to_string(message);
  auto parsed = json::parse(raw ? raw : "");
  g_free(raw);
  PendingReply* a = hold_reply(reply, message);
  if (parsed && parsed->is_object() && parsed->contains("publish")) {
    Json publish = (*parsed)["publish"];
    std::string name = json::text_member(publish, "name").value_or("probe");
    long count = publish.value("count", 0L);
    // Published from one run-time thread, in order, like a streaming publisher.
    core::spawn_detached(
        core::io(),
        // Parameters, not captures: the lambda is a temporary gone before the task runs.
        [](std::string name, long count, PendingReply* a) -> boost::asio::awaitable<void> {
          for (long i = 0; i < count; ++i) {
            Json payload = Json::object();
            payload["seq"] = i;
            events::publish_event(name, payload);
          }
          finish_later(a, "ok");
          co_return;
        }(name, count, a),
        "the probe's publisher");
    return TRUE;
  }
  if (parsed && parsed->is_object() && parsed->contains("snapshot")) {
    a->answer = json::text_member(*parsed, "snapshot").value_or("");
    webkit_web_view_get_snapshot(probe().view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_done, a);
    return TRUE;
  }
  if (parsed && parsed->is_object() && parsed->contains("ready")) {
    // The script has reached the state it waited for and holds the window open: one line says so
    // (the memory benchmark measures then, and ends the program with a stop signal).
    std::fputs("[morvane] probe ready\n", stdout);
    std::fflush(stdout);
    finish_later(a, "ok");
    return TRUE;
  }
  if (parsed && parsed->is_object() && parsed->contains("iconify")) {
    gtk_window_iconify(probe().window);
    finish_later(a, "ok");
    return TRUE;
  }
  if (parsed && parsed->is_object() && parsed->contains("windowState")) {
    // The clipboard's text as any program would read it, and the window's state.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* answer = static_cast<PendingReply*>(data);
          GtkWindow* window = probe().window;
          GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
          Json out = Json::object();
          out["clipboard"] = text != nullptr ? Json(text) : Json(nullptr);
          out["active"] = gtk_window_is_active(window) == TRUE;
          out["iconified"] = gdk_window != nullptr &&
                             (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
          answer->answer = out.dump();
          finish(answer);
        },
        a);
    return TRUE;
  }
  a->answer = "unknown probe request";
  finish(a);
  return TRUE;
}

}  // namespace

bool install_probe(WebKitWebView* view, WebKitUserContentManager* manager, GtkWindow* window) {
  const char* file = std::getenv("MORVANE_WINDOW_PROBE");
  if (!file || !*file) return false;
  auto script = files::read_file(file);
  if (!script) {
    print_line("{\"probeError\":\"cannot read the probe script\"}");
    return false;
  }
  auto& p = probe();
  p.script = std::move(*script);
  p.view = view;
  p.window = window;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::morvaneProbe",
                   G_CALLBACK(on_probe_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "morvaneProbe",
                                                                         nullptr);
  return true;
}

}  // namespace morvane::window
