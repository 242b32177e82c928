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
// Any exception: an Error's full text, otherwise what() of the standard exception.
std::string error_text(const std::exception& e);
// The current exception inside a catch block (also for non-standard exceptions).
std::string error_text(std::exception_ptr e);

// For a failure that has no caller to tell (background work, clean-up): writes
// "[morvane] <what>: <cause>" as one line to the standard error stream.
void report_error(std::string_view what, std::string_view cause);
// The same with the text of an exception (by default the one being handled).
void report_error(std::string_view what, std::exception_ptr e = std::current_exception());

// The system error text of an errno value ("No such file or directory (os error 2)").
std::string os_error_text(int err);
// Throws Error with the system error text of a failed file-system call's error code.
[[noreturn]] void throw_os_error(const std::error_code& ec);

}  // namespace morvane
