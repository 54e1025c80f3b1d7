#pragma once
// Journal lines: the English text filled from a printf-style format, and the line's record.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/path.hpp"

namespace tavrin::app {

struct LogLine {
  std::int64_t TS = 0;  // whole seconds since the Unix epoch
  std::string Line;     // the English text, arguments filled in
  std::string Key;
  std::vector<std::string> Args;
};

// {"ts", "line", "key" (left out when empty), "args" (left out when empty)}
core::OrderedJson ToJson(const LogLine& line);

// Fills %s, %d and %v with the plain texts of the arguments in order and %q with the argument as a
// double-quoted string; "%%" is a percent sign. A verb without an argument reads "%!v(MISSING)".
std::string FillFormat(std::string_view format, const std::vector<std::string>& args);

// The argument's plain text form: strings as they are, numbers in decimal, errors as their message.
inline std::string ArgText(std::string_view s) { return std::string(s); }
inline std::string ArgText(const std::string& s) { return s; }
inline std::string ArgText(const char* s) { return s; }
inline std::string ArgText(bool b) { return b ? "true" : "false"; }
inline std::string ArgText(const core::Error& e) { return e.Message(); }
inline std::string ArgText(const std::filesystem::path& p) { return core::Utf8FromPath(p); }
template <class T>
  requires(std::integral<T> || std::floating_point<T>) && (!std::same_as<T, bool>)
std::string ArgText(T value) {
  return fmt::format("{}", value);
}

// The current time in whole seconds since the Unix epoch.
std::int64_t UnixNow();

// The local time as the journal's prefix: "2006/01/02 15:04:05".
std::string LocalStamp(std::int64_t unixSeconds);

}  // namespace tavrin::app
