// Feeds arbitrary bytes to the VDF reader. Besides the sanitizers' own checks, every key of the tree it
// builds must already be in lower case, and lookups by any key of the tree must find that member.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "vdf/vdf.hpp"

using tavrin::vdf::Node;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto root = tavrin::vdf::Parse(in);
  if (!root) return 0;

  std::vector<const Node*> pending{&*root};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    for (const auto& [key, value] : node->Values) {
      if (tavrin::vdf::Lower(key) != key || node->Value(key) != value) __builtin_trap();
    }
    for (const auto& [key, child] : node->Children) {
      if (tavrin::vdf::Lower(key) != key || node->Child(key) != child.get()) __builtin_trap();
      pending.push_back(child.get());
    }
  }
  return 0;
}
