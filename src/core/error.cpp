/*
 * Turns failures of several kinds into one plain text for the user, or into a line on standard
 * error. The wording is settled in exception_words, which goes by the exception's dynamic type and
 * hands errno-based codes to os_error_text. The error_text overloads lead there from an exception
 * or an exception_ptr, and an Error comes back to the overload that joins its chain. Nothing here
 * keeps state between calls.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace morvane {

// Flattens the cause instead of nesting it: wrapping Error "b" with causes {"c"} in the message
// "a" gives causes {"b", "c"}, which error_text joins as "a: b: c". Another kind of exception adds
// a single entry.
Error Error::wrap(std::string message, const std::exception& cause) {
  std::vector<std::string> causes;
  if (auto* e = dynamic_cast<const Error*>(&cause)) {
    causes.push_back(e->message());
    causes.insert(causes.end(), e->causes().begin(), e->causes().end());
  } else {
    causes.push_back(exception_words(cause));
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
  return exception_words(e);
}

std::string error_text(std::exception_ptr e) {
  try {
    // std::rethrow_exception must not get a null pointer. A null one, as std::current_exception()
    // gives outside a handler, falls through to the last return.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    // Picks the std::exception overload by static type; an Error still gives its whole chain,
    // because exception_words looks at the dynamic type.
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
  switch (err) {
    case ENOENT: return "there is no such file or folder";
    case EACCES:
    case EPERM: return "permission was refused";
    case EISDIR: return "it is a folder";
    case ENOTDIR: return "a part of its path isn't a folder";
    case EEXIST: return "something of that name is there already";
    case ENOTEMPTY: return "the folder isn't empty";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the disk is read-only";
    case ELOOP: return "it is a link";
    case ENAMETOOLONG: return "the name is too long";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case EIO: return "the disk couldn't be read or written";
    case EBUSY:
    case ETXTBSY: return "it is in use";
    case EFBIG: return "the file is too large";
    case EXDEV: return "it is on another disk";
    case ENOEXEC: return "it isn't a program this system can run";
    case EPIPE: return "the other side stopped reading";
    case ENXIO: return "nothing is reading at the other side";
    case ECONNREFUSED: return "the connection was refused";
    case EADDRINUSE: return "the port is in use by another program";
    case ECONNRESET: return "the connection was closed by the other side";
    case ETIMEDOUT: return "it took too long to answer";
    case ENOMEM: return "there isn't enough memory";
    case EAGAIN: return "the system is busy; try again";
    case EINTR: return "it was interrupted";
    case EINVAL: return "the system refused the request";
    case ENODEV:
    case ENOTSUP: return "the system can't do that here";
    default: break;
  }
  // A rarer reason: the system's own sentence, begun in lower case like the rest of our texts.
  std::string text = std::strerror(err);
  // Lowers a capital only when no second capital follows: "Resource busy" would become "resource
  // busy", while a text that opens with an acronym keeps its capitals.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string os_error_text(const std::error_code& ec) {
  // These two categories carry errno values here; a number from another category would pick an
  // unrelated sentence.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

std::string exception_words(const std::exception& e) {
  // Derived types are tested before their bases: filesystem_error is a system_error and
  // parse_error is a json::exception, so the reverse order would lose the file's name and the JSON
  // sentence.
  if (auto* err = dynamic_cast<const Error*>(&e)) return error_text(*err);
  // The standard library's and the JSON library's texts carry their own tags and paths
  // ("filesystem error: cannot open: No such file or directory [/x]", "[json.exception...]"):
  // the reason in the program's words instead.
  if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    std::string text = os_error_text(fe->code());
    // A missing /data/a.txt gives "a.txt: there is no such file or folder".
    if (!fe->path1().empty()) text = fe->path1().filename().string() + ": " + text;
    return text;
  }
  if (auto* se = dynamic_cast<const std::system_error*>(&e)) return os_error_text(se->code());
  if (dynamic_cast<const nlohmann::json::parse_error*>(&e) != nullptr) return "the data isn't valid JSON";
  if (dynamic_cast<const nlohmann::json::exception*>(&e) != nullptr) {
    std::string_view what = e.what();
    if (what.starts_with("[")) {
      // Cuts through the bracket and the space after it, so "[tag] text" gives "text"; without "]
      // " the text stays whole.
      const auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
  }
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "there isn't enough memory";
  return e.what();
}

void throw_os_error(const std::error_code& ec) { throw Error(os_error_text(ec)); }

void throw_os_error(const std::error_code& ec, std::string_view name) {
  // Comparing with std::errc tests a condition, so ENOENT matches in the generic and the system
  // category alike.
  if (ec == std::errc::no_such_file_or_directory) throw Error("there is no file named " + std::string(name));
  throw Error(std::string(name) + ": " + os_error_text(ec));
}

}  // namespace morvane
