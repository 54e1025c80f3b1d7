// Feeds arbitrary archive entry names to the rule that places them in the profile and to the unsafe-path
// check in front of every write. The input is a package name, a line break and an entry name (no line
// break: the entry alone, for the package "A-B"). A mod's entry lands at safeRelative(Destination(...)),
// a config set's entry at safeRelative(entry) inside BepInEx/config: whatever passes the check must stay
// inside the profile in every system's reading, with no root, no drive letter and no climbing segment.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "install/installer.hpp"
#include "install/paths.hpp"

namespace {

bool inside(const std::string& rel) {
  if (rel.empty() || rel == "." || rel.front() == '/' || rel.find('\\') != std::string::npos) return false;
  if (rel.size() >= 2 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':') return false;
  std::string_view rest = rel;
  for (;;) {
    auto slash = rest.find('/');
    auto seg = rest.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

void check(std::string_view path) {
  auto safe = tavrin::install::safeRelative(path);
  if (!safe) return;
  if (!inside(*safe)) __builtin_trap();
  auto again = tavrin::install::safeRelative(*safe);
  if (!again || *again != *safe) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view package = "A-B";
  std::string_view entry = input;
  if (auto nl = input.find('\n'); nl != std::string_view::npos) {
    package = input.substr(0, nl);
    entry = input.substr(nl + 1);
  }
  std::string dest = tavrin::install::Destination(package, entry);
  if (!dest.empty()) check(dest);
  check(entry);
  return 0;
}
