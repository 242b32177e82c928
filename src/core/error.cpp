#include "core/error.hpp"

#include <cstdio>
#include <cstring>

namespace morvane {

Error Error::wrap(std::string message, const std::exception& cause) {
  std::vector<std::string> causes;
  if (auto* e = dynamic_cast<const Error*>(&cause)) {
    causes.push_back(e->message());
    causes.insert(causes.end(), e->causes().begin(), e->causes().end());
  } else {
    causes.push_back(cause.what());
  }
  return Error(std::move(message), std::move(causes));
}

std::string error_text(const Error& e) {
  std::string out = e.message();
  for (const auto& cause : e.causes()) {
    out += ": ";
    out += cause;
  }
  return out;
}

std::string error_text(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return error_text(*err);
  return e.what();
}

std::string error_text(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return error_text(ex);
  } catch (...) {
    // Not a standard exception: it carries no text of its own.
  }
  return "unknown error";
}

void report_error(std::string_view what, std::string_view cause) {
  std::string line = "[morvane] ";
  line += what;
  line += ": ";
  line += cause;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void report_error(std::string_view what, std::exception_ptr e) { report_error(what, error_text(e)); }

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void throw_os_error(const std::error_code& ec) { throw Error(os_error_text(ec.value())); }

}  // namespace morvane
