#pragma once
// Paths from UTF-8 text and UTF-8 text from paths. Every path made from text (settings, manifests, VDF
// files, archive entries, environment values) and every text made from a path (messages, journal lines,
// files we write) goes through these two: a plain std::string given to std::filesystem::path is read
// in the system's narrow code page, which on Windows is not UTF-8, so a user folder named "Иван" would
// turn into question marks.
//
// Neither ever throws. On Windows (names in UTF-16) an invalid UTF-8 sequence, or an unpaired surrogate
// in a name, becomes U+FFFD. On Linux a name is bytes and the text is those bytes, unchanged both ways:
// a name that is not valid UTF-8 still names its file, and JSON output replaces what is not UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::core {

std::filesystem::path PathFromUtf8(std::string_view text);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace tavrin::core
