#pragma once
// A reader for Valve's text key-value format (VDF), as the Steam client writes libraryfolders.vdf, its app
// manifests and loginusers.vdf. It is a small, forgiving reader: it never writes VDF and knows no
// conditionals or includes.

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::vdf {

// One VDF object. Keys are lower-cased; values keep their case. A key may appear in both maps at once
// (once with a value, once with an object); a repeated key replaces the earlier member of its map.
struct Node {
  std::map<std::string, std::string> Values;
  std::map<std::string, std::shared_ptr<Node>> Children;

  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) = default;
  // Frees nested objects without recursion, so that no depth of nesting can exhaust the stack.
  ~Node();

  // Follows Children key by key (each key lower-cased); null as soon as one key is missing.
  template <class... Keys>
  const Node* Child(const Keys&... keys) const {
    const Node* node = this;
    ((node = node ? node->child(keys) : nullptr), ...);
    return node;
  }

  // The member's value (key lower-cased), or the empty string when there is none.
  std::string Value(std::string_view key) const;

 private:
  const Node* child(std::string_view key) const;
};

// Longest line that Parse accepts, without its line end.
inline constexpr std::size_t kMaxLine = 16u << 20;

// Reads the whole stream into the root node, whose members are the file's top-level keys. Fails with the
// stream's read error, "vdf: line longer than 16 MiB" or "vdf: key without value".
core::Result<Node> Parse(std::istream& in);

// Lower-cases UTF-8 text with Unicode's lower-case mapping of every character (not only ASCII). Bytes
// that are not valid UTF-8 are kept as they are.
std::string Lower(std::string_view text);

}  // namespace tavrin::vdf
