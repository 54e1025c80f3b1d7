#pragma once
// Small text helpers shared by the modules.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::core {

// Whether two texts are equal without regard to ASCII letter case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A base-10 64-bit integer with at most one sign ("+" or "-") and nothing else; none when the text is
// not one or does not fit.
inline std::optional<std::int64_t> ParseInt64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace detail {

// White space as Unicode defines it beyond ASCII, in UTF-8: NEL, no-break space, ogham space mark, the
// spaces from en quad to hair space, line and paragraph separators, narrow no-break space, medium
// mathematical space and ideographic space.
inline constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

inline bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The length of the white space character at the front (or the back) of `s`; 0 when there is none.
inline std::size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  if (isAsciiSpace(s.front())) return 1;
  for (std::string_view space : kWideSpaces)
    if (s.starts_with(space)) return space.size();
  return 0;
}

inline std::size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  if (isAsciiSpace(s.back())) return 1;
  for (std::string_view space : kWideSpaces)
    if (s.ends_with(space)) return space.size();
  return 0;
}

}  // namespace detail

// The text without Unicode white space (ASCII blanks and the wide spaces) at either end.
inline std::string_view TrimSpace(std::string_view s) {
  while (std::size_t n = detail::spaceAtFront(s)) s.remove_prefix(n);
  while (std::size_t n = detail::spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

}  // namespace tavrin::core
