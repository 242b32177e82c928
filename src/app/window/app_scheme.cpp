// The app scheme: morvane://localhost/ serves the interface from the files compiled into the
// program, decoded on demand, each answer with the interface's content security policy.
#include <libsoup/soup.h>

#include "app/run_modes.hpp"
#include "app/ui_files.hpp"
#include "app/window/host_internal.hpp"
#include "core/error.hpp"

namespace morvane::window {

const std::string& content_security_policy() {
  // Scripts only from the interface itself; the loopback sources let the interface frame, style
  // and fetch the preview servers, the dev servers and the web bridge on 127.0.0.1.
  static const std::string csp =
      "default-src 'self'; "
      "script-src 'self'; "
      "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com http://127.0.0.1:*; "
      "font-src 'self' data: https: http://127.0.0.1:*; "
      "img-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*; "
      "media-src 'self' data: blob: https: http://127.0.0.1:*; "
      "connect-src 'self' http://127.0.0.1:*; "
      "frame-src 'self' http://127.0.0.1:* http://localhost:*; "
      "base-uri 'self' http://127.0.0.1:*; "
      "object-src 'none'; "
      "form-action 'none'";
  return csp;
}

bool is_app_uri(std::string_view uri) {
  std::string_view prefix = "morvane://localhost/";
  return uri.substr(0, prefix.size()) == prefix || uri == "morvane://localhost";
}

namespace {

void fail_request(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                      text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The path of the request relative to the interface root: "" and "/" are the entry page.
std::string relative_path(WebKitURISchemeRequest* request) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p ? p : "";
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // Percent-encoded names are decoded the way the file names were written.
  char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  if (decoded) {
    path = decoded;
    g_free(decoded);
  }
  return path;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  bool right_host = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  if (parsed) g_uri_unref(parsed);
  if (!right_host) {
    fail_request(request, "not found");
    return;
  }
  std::string path = relative_path(request);
  if (path == "index.html") app::mark_start("page requested");
  const app::UiFile* file = app::find_ui_file(path);
  if (!file) {
    fail_request(request, "not found");
    return;
  }
  std::string body;
  try {
    body = app::decode_ui_file(*file);
  } catch (const std::exception& e) {
    fail_request(request, e.what());
    return;
  }
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(file->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(file->mime).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace morvane::window
