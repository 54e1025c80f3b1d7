#pragma once
// Paths from UTF-8 text and UTF-8 text from paths. Every path made from text (settings, manifests, VDF
// files, archive entries, environment values) and every text made from a path (messages, journal lines,
// files we write) goes through these two: a plain std::string given to std::filesystem::path is read
// in the system's narrow code page, which on Windows is not UTF-8, so a user folder named "Иван" would
// turn into question marks.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::core {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace tavrin::core
