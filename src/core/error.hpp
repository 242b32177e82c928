// The program's one error type: a user-facing message and a chain of causes, outermost first.
#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvane {

class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // A new error whose cause chain is the given error's message followed by its causes.
  static Error wrap(std::string message, const std::exception& cause);

  const std::string& message() const noexcept { return message_; }
  const std::vector<std::string>& causes() const noexcept { return causes_; }
  Error& with_cause(std::string cause) & {
    causes_.push_back(std::move(cause));
    return *this;
  }
  Error&& with_cause(std::string cause) && {
    causes_.push_back(std::move(cause));
    return std::move(*this);
  }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// The one text the interface receives: the message and each cause, joined by ": ".
std::string error_text(const Error& e);
// Any exception: exception_words.
std::string error_text(const std::exception& e);
// The current exception inside a catch block (also for non-standard exceptions).
std::string error_text(std::exception_ptr e);

// For a failure that has no caller to tell (background work, clean-up): writes
// "[morvane] <what>: <cause>" as one line to the standard error stream.
void report_error(std::string_view what, std::string_view cause);
// The same with the text of an exception (by default the one being handled).
void report_error(std::string_view what, std::exception_ptr e = std::current_exception());

// The reason an errno value gives, in the program's words ("there is no such file or folder",
// "permission was refused", "the disk is full"); a rare one is the system's sentence.
std::string os_error_text(int err);
// The same for an error code of the system; another category's code gives its own message.
std::string os_error_text(const std::error_code& ec);
// What an exception says, in the program's words: an Error's full text; the reason of a file
// system or system error (the file's name before it, never the library's tags and full paths);
// "the data isn't valid JSON" for a JSON parse error; a JSON type error's text without its tag.
std::string exception_words(const std::exception& e);
// Throws Error with the system error text of a failed file-system call's error code.
[[noreturn]] void throw_os_error(const std::error_code& ec);
// The same for a call on the file the user knows as `name`: "there is no file named <name>" when
// it is missing, else "<name>: <reason>".
[[noreturn]] void throw_os_error(const std::error_code& ec, std::string_view name);

}  // namespace morvane
