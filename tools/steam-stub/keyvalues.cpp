// Valve's text key-value files as Steam reads them, read here on the stub's own: quoted or bare tokens,
// "{" and "}" around a key's children, "//" comments, backslash escapes in quoted tokens. The stub
// never uses the launcher's reader, so that the two cannot agree on a mistake.

#include <cctype>
#include <fstream>
#include <sstream>

#include "stub.hpp"

namespace stub {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Tokens {
  std::string text;
  std::size_t at = 0;

  // The next token; "{" and "}" as themselves; nothing at the end.
  std::optional<std::string> next() {
    for (;;) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      if (text.compare(at, 2, "//") != 0) break;
      at = text.find('\n', at);
      if (at == std::string::npos) at = text.size();
    }
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '{' || text[at] == '}') return std::string(1, text[at++]);
    std::string token;
    if (text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
          const char c = text[++at];
          token += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          token += text[at];
        }
      }
      ++at;
      return token;
    }
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != '{' && text[at] != '}')
      token += text[at++];
    return token;
  }
};

bool readInto(Tokens& in, KeyValues& node, bool nested) {
  for (;;) {
    auto key = in.next();
    if (!key) return !nested;
    if (*key == "}") return nested;
    auto value = in.next();
    if (!value) return false;
    if (*value == "{") {
      if (!readInto(in, node.children[lower(*key)], true)) return false;
    } else {
      node.values[lower(*key)] = *value;
    }
  }
}

}  // namespace

std::optional<KeyValues> readKeyValues(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  Tokens tokens{text.str()};
  KeyValues root;
  if (!readInto(tokens, root, false)) return std::nullopt;
  return root;
}

const KeyValues* KeyValues::child(std::initializer_list<std::string_view> path) const {
  const KeyValues* node = this;
  for (std::string_view name : path) {
    auto it = node->children.find(lower(std::string(name)));
    if (it == node->children.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

std::string KeyValues::value(std::string_view name) const {
  auto it = values.find(lower(std::string(name)));
  return it == values.end() ? "" : it->second;
}

}  // namespace stub
