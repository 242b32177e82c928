#pragma once
// libcurl's functions, from the library opened the first time a transfer or a URL parse needs it:
// libcurl brings about forty libraries of its own (TLS, LDAP, Kerberos …) whose loading would
// otherwise be part of every start, the tool server's included. Only the net area's sources that
// speak to libcurl include this.
#include <curl/curl.h>

namespace morvane::net {

// Every libcurl function the program calls, named without the "curl_" prefix.
#define MORVANE_CURL_FUNCTIONS(X)                                                          \
  X(global_init) X(free) X(easy_init) X(easy_setopt) X(easy_getinfo) X(easy_cleanup)       \
  X(easy_strerror) X(multi_init) X(multi_setopt) X(multi_add_handle) X(multi_remove_handle) \
  X(multi_perform) X(multi_poll) X(multi_wakeup) X(multi_info_read) X(slist_append)        \
  X(slist_free_all) X(mime_init) X(mime_addpart) X(mime_name) X(mime_data)                 \
  X(mime_filename) X(mime_type) X(mime_free) X(url) X(url_set) X(url_get) X(url_cleanup)

struct CurlLibrary {
#define MORVANE_CURL_MEMBER(name) decltype(&::curl_##name) name;
  MORVANE_CURL_FUNCTIONS(MORVANE_CURL_MEMBER)
#undef MORVANE_CURL_MEMBER
};

// Opens libcurl once per process (thread-safe) and answers its functions; throws Error when the
// library or one of its functions is missing (the next call tries again).
const CurlLibrary& libcurl();

}  // namespace morvane::net
