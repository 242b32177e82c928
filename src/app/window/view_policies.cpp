// What the window does with navigation, new windows, links, script dialogs and dropped files:
// the main frame stays on the app scheme; links the user opens in a new window (target "_blank",
// or Ctrl/Shift held) go to the system's default program; alert and confirm are native dialogs;
// files dropped on the window reach the interface as drag-and-drop events.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "app/window/host_internal.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::window {

namespace {

// Gates every hand-over of an address to the desktop, both from the policy handler and inside
// open_external. Text without a scheme, the empty string included, gives false; the scheme is
// lowered first, so "HTTPS:" passes while "file:" does not.
bool external_scheme(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (!scheme) return false;
  std::string s = text::ascii_lower(scheme);
  g_free(scheme);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

// The link rule: a click with the primary button (or a keyboard activation), without Alt or the
// Super key.
bool plain_link_activation(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  // WebKit reports 0 when no mouse button was involved, which is the keyboard case; a middle click
  // reports 2 and is refused.
  guint button = webkit_navigation_action_get_mouse_button(action);
  if (button != 0 && button != 1) return false;
  // Ctrl and Shift are left out of the mask, so they pass here and on_decide_policy tests them
  // itself.
  guint mods = webkit_navigation_action_get_modifiers(action);
  return (mods & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) == 0;
}

// A missing request or address becomes an empty string, which external_scheme refuses, so callers
// need no null check.
std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// TRUE tells WebKit the decision was settled here, which is why each such path calls ignore first;
// FALSE leaves it to WebKit's default, which lets the load go on.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window ever opens: a link or a user's window.open goes to the default program.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = request_uri(action);
    bool link = webkit_navigation_action_get_navigation_type(action) ==
                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // A link must pass the click rule, anything else needs a user gesture. A middle click on a
    // "_blank" link therefore opens nothing, and neither does a window.open run from a timer.
    bool wanted = link ? plain_link_activation(action)
                       : webkit_navigation_action_is_user_gesture(action);
    if (wanted && external_scheme(uri)) open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = request_uri(action);
    guint mods = webkit_navigation_action_get_modifiers(action);
    // Ctrl+click on an https link leaves the page where it is and opens the link outside. The same
    // click on an app-scheme link fails external_scheme and loads in place, and Ctrl+Alt+click
    // fails the activation rule.
    if (plain_link_activation(action) && (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 &&
        external_scheme(uri)) {
      open_external(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // frames load what they ask for; the main frame is held by the response check
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the main frame's own document is held to the app scheme; framed pages and subresources
    // fall through to the default. Ignoring the response here keeps the current page in place.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (!uri || !is_app_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  return FALSE;
}

// alert and confirm as native message boxes; confirm answers true only for OK.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
  auto kind = webkit_script_dialog_get_dialog_type(dialog);
  // Other kinds, such as prompt, stay with WebKit's own handling.
  if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = kind == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The page's text is passed as an argument to "%s", so a percent sign in it is shown as it is
  // and not read as a format.
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
      "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "Morvane");
  // The handler returns before the user answers, so this reference keeps the dialog alive, and the
  // script waiting, until the response callback closes and releases it.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     auto* d = static_cast<WebKitScriptDialog*>(data);
                     // The answer may be set only on a confirm dialog and must be set before the
                     // close, which lets the script continue. Closing the box by its frame gives
                     // another response code and so counts as false.
                     if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(d);
                     webkit_script_dialog_unref(d);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

// ---- dropped files ----

bool has_uri_list(GdkDragContext* context) {
  // Atoms are interned, one value per name, so comparing them directly is enough.
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

Json position(gint x, gint y) {
  Json p = Json::object();
  p["x"] = x;
  p["y"] = y;
  return p;
}

// File names may hold bytes that are not UTF-8, on which a strict dump throws; the replace handler
// substitutes them, so no exception leaves a GTK callback.
void emit_drag(const char* name, Json payload) {
  queue_window_event(name, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Progress of the one drag over the view: inside is set from the first motion until a leave or the
// delivered data, dropping from the drop until its data arrives.
struct DropState {
  bool inside = false;
  bool dropping = false;
};

DropState& drops() {
  static DropState d;
  return d;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  // FALSE passes drags without a file list, such as selected text, on to the view's own handling.
  if (!has_uri_list(context)) return FALSE;
  // The first motion becomes the enter event and later ones are over events: three motions give
  // one "drag-enter" and two "drag-over". Paths are empty on entry because the data is requested
  // only at the drop.
  if (!drops().inside) {
    drops().inside = true;
    Json payload = Json::object();
    payload["paths"] = Json::array();
    payload["position"] = position(x, y);
    emit_drag("drag-enter", std::move(payload));
  } else {
    Json payload = Json::object();
    payload["position"] = position(x, y);
    emit_drag("drag-over", std::move(payload));
  }
  // Tells the drag's source that a copy would be accepted here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  // A leave that comes while the dropped data is awaited, or without a preceding enter, emits
  // nothing.
  if (!has_uri_list(context) || drops().dropping || !drops().inside) return;
  drops().inside = false;
  emit_drag("drag-leave", Json());
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!has_uri_list(context)) return FALSE;
  // Set before the request, because on_drag_data_received ignores data that arrives without this
  // flag. The drop itself is reported there, once the paths are known.
  drops().dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint, guint time, gpointer) {
  if (!drops().dropping) return;
  drops().dropping = false;
  drops().inside = false;
  Json paths = Json::array();
  // Null when the data holds no URIs; the loop and g_strfreev both accept that, and the event goes
  // out with empty paths.
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) {
      paths.push_back(std::string(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  Json payload = Json::object();
  payload["paths"] = std::move(paths);
  payload["position"] = position(x, y);
  emit_drag("drag-drop", std::move(payload));
  // Reports success without asking the source to delete its data, so the dropped files stay where
  // they were.
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Keeps the view's own handler from processing the same data a second time.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

// Repeats the scheme check so that every caller is bound by it. False means a refused scheme or a
// failed launch, and the error's text is dropped.
bool open_external(const std::string& uri) {
  if (!external_scheme(uri)) return false;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

void reveal_path(const std::string& path) {
  if (path.empty()) return;
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  // The file manager's own interface selects the item; without one, its folder is opened.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    // The "^as" format reads the array up to the null entry.
    const gchar* items[] = {uri, nullptr};
    // Blocks the calling thread for up to 2000 ms; an error or a timeout gives null and leads to
    // the folder fallback below.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer) {
      shown = true;
      g_variant_unref(answer);
    }
    g_object_unref(bus);
  }
  if (!shown) {
    // For "/home/a/x.txt" this is "/home/a"; the root has no parent, and then nothing opens.
    GFile* parent = g_file_get_parent(file);
    if (parent) {
      char* parent_uri = g_file_get_uri(parent);
      g_app_info_launch_default_for_uri(parent_uri, nullptr, nullptr);
      g_free(parent_uri);
      g_object_unref(parent);
    }
  }
  g_free(uri);
  g_object_unref(file);
}

// Returns at once; done runs later from the response, with the chosen path or null on cancel. The
// path is freed right after that call, so done must copy what it keeps, and data must stay valid
// until then.
void pick_folder(GtkWindow* parent, const std::string& title,
                 void (*done)(const char* path, void* data), void* data) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  struct Ctx {
    void (*done)(const char*, void*);
    void* data;
  };
  auto* ctx = new Ctx{done, data};
  // Ties the context's life to the chooser, so the final unref in the response handler frees both.
  g_object_set_data_full(G_OBJECT(chooser), "morvane-pick", ctx,
                         [](gpointer p) { delete static_cast<Ctx*>(p); });
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer) {
                     auto* c = static_cast<Ctx*>(g_object_get_data(G_OBJECT(self), "morvane-pick"));
                     char* path = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The list owns its strings, so the path is duplicated before the list is
                       // freed.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                       // Only a single chosen path counts.
                       if (files && !files->next) path = g_strdup(static_cast<char*>(files->data));
                       g_slist_free_full(files, g_free);
                     }
                     // Must come before the unref, which may delete the context c points to.
                     c->done(path, c->data);
                     g_free(path);
                     g_object_unref(self);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// run_window_mode calls this before the first load, so that load already passes the policy check.
// The window is handed only to the dialog handler, as the parent of its boxes; the drag handlers
// share drops() instead.
void install_view_policies(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace morvane::window
