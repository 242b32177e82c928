// Window mode: the window `main` is created first and starts loading the interface, then the setup
// sequence runs (with the theme step applied to this window), then events start flowing.
#include "app/window/window_host.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/event_bus.hpp"
#include "app/setup.hpp"
#include "app/run_modes.hpp"
#include "app/window/host_internal.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

// Xlib's handler of a lost display connection, declared here rather than through Xlib's header,
// whose macros (None, Status, Bool…) would reach every source batched with this one.
extern "C" {
struct _XDisplay;
using XIOErrorHandlerFunction = int (*)(struct _XDisplay*);
XIOErrorHandlerFunction XSetIOErrorHandler(XIOErrorHandlerFunction handler);
}

namespace morvane::window {

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 600;

void write_err(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

GdkRGBA rgba(std::uint32_t rgb) {
  GdkRGBA c;
  c.red = ((rgb >> 16) & 0xff) / 255.0;
  c.green = ((rgb >> 8) & 0xff) / 255.0;
  c.blue = (rgb & 0xff) / 255.0;
  c.alpha = 1.0;
  return c;
}

// The window's background through its own style provider (replaced on every change).
bool set_window_background(GtkWindow* window, std::uint32_t rgb) {
  static GtkCssProvider* provider = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
  if (!style) return false;
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", rgb & 0xffffffu);
  return gtk_css_provider_load_from_data(provider, css, -1, nullptr);
}

// The window's current theme as GTK reports it: a dark variant preferred or a dark theme name.
std::optional<bool> system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  bool dark = prefer_dark;
  if (theme) {
    gchar* lower = g_ascii_strdown(theme, -1);
    if (g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark")) dark = true;
    g_free(lower);
    g_free(theme);
  }
  return dark;
}

// The display's connection is lost (a logout, the display server ended): Xlib calls this and
// would end the process when it returns, skipping the program's end; no call to the display is
// made from here on.
int on_display_lost(struct _XDisplay*) {
  write_err("error while running Morvane: the connection to the display was lost\n");
  app::end_program(1);
}

}  // namespace

int run_window_mode() {
  if (!gtk_init_check(nullptr, nullptr)) {
    write_err("error while running Morvane: cannot open the display\n");
    return 101;
  }
  app::mark_start("gtk ready");
  // Set after GTK's own handler, which ends the process at once.
  if (GdkDisplay* display = gdk_display_get_default();
      display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0) {
    XSetIOErrorHandler(on_display_lost);
  }
  try {
    core::start_runtime();
  } catch (...) {
    write_err("error while running Morvane: " + error_text(std::current_exception()) + "\n");
    return 101;
  }

  // The web view's context: the app scheme serves the compiled-in interface.
  WebKitWebContext* context = webkit_web_context_get_default();
  // The interface comes from the program's memory and the pages it frames from loopback servers
  // that forbid caching: the browser's caches of resources no longer shown, of pages left for
  // going back, and on disk would only hold memory (and files) nobody reads again.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();

  // The window `main`.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Morvane");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  set_window_background(GTK_WINDOW(window), 0x1b1b1b);

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", content, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  GdkRGBA initial = rgba(0x1b1b1b);
  webkit_web_view_set_background_color(view, &initial);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  install_command_channel(content, GTK_WINDOW(window));
  install_view_policies(view, GTK_WINDOW(window));
  install_probe(view, content, GTK_WINDOW(window));
  install_desktop_requests(GTK_WINDOW(window));

  // The window shows and starts loading the interface (its web processes start) while setup runs;
  // a call that arrives before the state is registered waits for it.
  webkit_web_view_load_uri(view, kAppUrl);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  app::mark_start("window shown");

  // The setup sequence; the theme step paints this window and its web view.
  app::WindowSteps steps;
  steps.system_dark = system_prefers_dark;
  steps.apply_theme = [window, view](std::uint32_t rgb) {
    if (!set_window_background(GTK_WINDOW(window), rgb)) return;
    GdkRGBA c = rgba(rgb);
    webkit_web_view_set_background_color(view, &c);
  };
  try {
    app::setup_app(&steps);
    app::mark_start("setup done");
  } catch (...) {
    write_err("Failed to setup app: error encountered during setup hook: " +
              error_text(std::current_exception()) + "\n");
    app::end_program(101);
  }

  // Events published from now on reach the page.
  events::set_window_emitter([](const std::string& name, const Json& payload) {
    queue_window_event(name, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
  start_event_pump(view);

  // A stop signal ends the window as closing it does, so the agents below end with the program
  // instead of being left running in their own process groups.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  app::mark_start("main loop");
  gtk_main();
  app::end_program(0);
}

}  // namespace morvane::window

extern "C" int morvane_window_main(int /*argc*/, char** /*argv*/) {
  return morvane::window::run_window_mode();
}
