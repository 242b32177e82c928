// For the rooms that call libgit2 themselves (shared projects, the review's changed pages, the
// hand-off): one owner of a libgit2 object that frees it with its own free function, and the text
// of libgit2's last error on this thread and the errors thrown with it. Header only; blocking like
// every git call.
#pragma once

#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/git_library.hpp"

namespace morvane::context {

template <class T, auto Free>
struct GitHandle {
  T* p = nullptr;
  GitHandle() = default;
  explicit GitHandle(T* raw) : p(raw) {}
  GitHandle(const GitHandle&) = delete;
  GitHandle& operator=(const GitHandle&) = delete;
  ~GitHandle() {
    if (p) Free(p);
  }
  T** out() { return &p; }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// libgit2's message for the last failed call on this thread, or "unknown git error".
inline std::string last_git_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown git error";
}

// Throws libgit2's last error on this thread as the message.
[[noreturn]] inline void fail_git() { throw Error(last_git_error()); }

// Throws `message` with libgit2's last error on this thread as its cause.
[[noreturn]] inline void fail_with_cause(std::string message) {
  throw Error(std::move(message), {last_git_error()});
}

}  // namespace morvane::context
