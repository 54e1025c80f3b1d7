// The current user's registry on Linux: Steam for Linux keeps the values that Steam for Windows writes
// under HKCU\Software\Valve\Steam in its own file ~/.steam/registry.vdf, below the objects "Registry" and
// "HKCU" and then one object per part of the key path ("Software", "Valve", "Steam"). Keys and value
// names match without regard to case, as in the Windows registry.
//
// Errors of kind NotFound mean that the key itself cannot be opened (no file, an unreadable file, a
// missing object on the way); a key without the value gives an error of another kind.

#include <sstream>

#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"
#include "vdf/vdf.hpp"

namespace tavrin::platform {

core::Result<std::string> ReadUserRegistryString(const std::string& keyPath, const std::string& valueName) {
  const fs::path file = linux_impl::homeDir() / ".steam" / "registry.vdf";
  const auto noKey = [&keyPath](const std::string& why) {
    return core::Fail(core::Error(fmt::format("registry key HKCU\\{} cannot be opened: {}", keyPath, why),
                                  core::ErrorKind::NotFound));
  };

  auto text = core::ReadFile(file);
  if (!text) return noKey(text.error().Message());
  std::istringstream in(std::move(*text));
  auto root = vdf::Parse(in);
  if (!root) return noKey(fmt::format("{}: {}", core::Utf8FromPath(file), root.error().Message()));

  const vdf::Node* key = root->Child("Registry", "HKCU");
  std::string_view rest = keyPath;
  while (key && !rest.empty()) {
    auto cut = rest.find('\\');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (!part.empty()) key = key->Child(part);
  }
  if (!key) return noKey(fmt::format("{} has no such key", core::Utf8FromPath(file)));

  auto value = key->Values.find(vdf::Lower(valueName));
  if (value == key->Values.end()) {
    return core::Fail(core::Error(fmt::format("registry key HKCU\\{} has no value {}", keyPath, valueName)));
  }
  return value->second;
}

}  // namespace tavrin::platform
