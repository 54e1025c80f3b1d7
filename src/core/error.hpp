#pragma once
// Error values and results. Errors never cross a module boundary as exceptions: an operation returns
// Result<T>, and an error that wraps another keeps the inner error's machine code and kind, so that
// "was it cancelled" or "which code does the page get" can be asked through any number of wraps.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tavrin::core {

// What kind of failure an error is, where callers must tell them apart.
enum class ErrorKind {
  Other,
  Cancelled,         // the operation's context was cancelled
  DeadlineExceeded,  // a deadline or time-out passed
  NotFound,          // a file or folder did not exist
  Stalled,           // a transfer received no data for too long
  Locked,            // the system refused for the moment: a file held open by another program, or
                     // access denied (Windows answers so for a file that is being deleted or scanned)
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
      : message_(std::move(message)), kind_(kind) {}

  // An error with a stable machine code for the page; its text is the message alone.
  static Error Coded(std::string code, std::string message) {
    Error e(std::move(message));
    e.code_ = std::move(code);
    return e;
  }

  // An error that reads "<prefix>: <this error's text>" and wraps this one.
  [[nodiscard]] Error Wrap(std::string_view prefix) const { return WithText(fmt::format("{}: {}", prefix, message_)); }

  // An error with a new text that wraps this one (keeps its code and kind).
  [[nodiscard]] Error WithText(std::string text) const {
    Error e = *this;
    e.message_ = std::move(text);
    return e;
  }

  const std::string& Message() const { return message_; }
  ErrorKind Kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }
  // The machine code of the innermost coded error, if any error in the chain carried one.
  const std::optional<std::string>& Code() const { return code_; }

 private:
  std::string message_;
  ErrorKind kind_;
  std::optional<std::string> code_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// "<op> <path>: <reason>", of kind NotFound when the reason is a missing file.
Error SystemError(std::string_view op, std::string_view path, std::error_code ec);
Error ErrnoError(std::string_view op, std::string_view path, int errnum);

}  // namespace tavrin::core

template <>
struct fmt::formatter<tavrin::core::Error> : fmt::formatter<std::string_view> {
  auto format(const tavrin::core::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
