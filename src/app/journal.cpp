/*
 * Builds a journal line's English text, its JSON record and its time stamps; the functions share
 * no state.
 */
#include "app/journal.hpp"

#include <chrono>
#include <ctime>

#include "core/time.hpp"

namespace tavrin::app {

core::OrderedJson ToJson(const LogLine& line) {
  core::OrderedJson j = {{"ts", line.TS}, {"line", line.Line}};
  if (!line.Key.empty()) j["key"] = line.Key;
  if (!line.Args.empty()) j["args"] = line.Args;
  return j;
}

// Flags, width and precision are skipped without effect, and surplus arguments are ignored:
// "%05d%% of %s" with the single argument "7" gives "7% of %!s(MISSING)".
std::string FillFormat(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    // Skip flags, width and precision up to the verb letter.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("+-# 0123456789.").find(format[j]) != std::string_view::npos) ++j;
    // The format ended before a verb letter, so the tail is copied as it stands: "50% " stays "50%
    // ".
    if (j == format.size()) {
      out.append(format.substr(i));
      break;
    }
    char verb = format[j];
    i = j;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const std::string& arg = args[next++];
    if (verb == 'q') {
      out += core::Dump(core::Json(arg));
    } else {
      out += arg;
    }
  }
  return out;
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Keep the fields at fixed width and in this order: the diagnostics archive cuts its name out of
// this text by position.
std::string LocalStamp(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm = core::LocalTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace tavrin::app
