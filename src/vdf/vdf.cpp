#include "vdf/vdf.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace tavrin::vdf {

namespace {

constexpr std::size_t kChunk = 64 << 10;

// Splits one line into tokens. A quoted string whose text is a lone brace is indistinguishable from a
// brace, so every token is a plain string.
void tokenizeLine(std::string_view line, std::vector<std::string>& tokens) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '{' || c == '}') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == '"') {
      std::string token;
      ++i;
      while (i < n && line[i] != '"') {
        if (line[i] == '\\') {
          // A backslash takes the next character literally; one at the very end of the line stays.
          if (i + 1 < n) ++i;
          token += line[i++];
          continue;
        }
        std::size_t end = std::min(line.find_first_of("\"\\", i), n);
        token.append(line.substr(i, end - i));
        i = end;
      }
      if (i < n) ++i;  // the closing quote
      tokens.push_back(std::move(token));
    } else {
      std::size_t start = i;
      while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '{' && line[i] != '}') ++i;
      tokens.emplace_back(line.substr(start, i - start));
    }
  }
}

void addLine(std::string_view line, std::vector<std::string>& tokens) {
  line = core::TrimSpace(line);
  if (line.empty() || line.starts_with("//")) return;
  tokenizeLine(line, tokens);
}

core::Result<std::vector<std::string>> tokenize(std::istream& in) {
  std::vector<std::string> tokens;
  std::string line;
  std::vector<char> buf(kChunk);
  const auto tooLong = [] { return core::Fail(core::Error("vdf: line longer than 16 MiB")); };
  for (;;) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.bad()) return core::Fail(core::Error("vdf: read error"));
    const auto got = static_cast<std::size_t>(in.gcount());
    std::string_view chunk(buf.data(), got);
    while (!chunk.empty()) {
      auto lf = chunk.find('\n');
      line.append(chunk.substr(0, lf));
      // One byte of grace for the CR of a CR LF line end.
      if (line.size() > kMaxLine + 1) return tooLong();
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.pop_back();
      if (line.size() > kMaxLine) return tooLong();
      addLine(line, tokens);
      line.clear();
    }
    if (got < buf.size()) break;  // end of the stream
  }
  if (line.ends_with('\r')) line.pop_back();
  if (line.size() > kMaxLine) return tooLong();
  addLine(line, tokens);
  return tokens;
}

}  // namespace

Node::~Node() {
  std::vector<std::shared_ptr<Node>> pending;
  const auto detach = [&pending](Node& node) {
    for (auto& [key, child] : node.Children) {
      if (child) pending.push_back(std::move(child));
    }
    node.Children.clear();
  };
  detach(*this);
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    // A subtree still shared with someone else is left to its last owner.
    if (node.use_count() == 1) detach(*node);
  }
}

const Node* Node::child(std::string_view key) const {
  auto it = Children.find(Lower(key));
  return it == Children.end() ? nullptr : it->second.get();
}

std::string Node::Value(std::string_view key) const {
  auto it = Values.find(Lower(key));
  return it == Values.end() ? std::string() : it->second;
}

core::Result<Node> Parse(std::istream& in) {
  auto tokens = tokenize(in);
  if (!tokens) return core::Fail(tokens.error());

  // Objects are parsed with an explicit stack of the open ones, so deep nesting cannot exhaust the call
  // stack. The end of the tokens closes every open object; a "}" at the top level ends the root.
  Node root;
  std::vector<Node*> open{&root};
  std::size_t pos = 0;
  const std::size_t count = tokens->size();
  while (pos < count) {
    std::string& key = (*tokens)[pos++];
    if (key == "}") {
      open.pop_back();
      if (open.empty()) break;
      continue;
    }
    if (pos >= count) return core::Fail(core::Error("vdf: key without value"));
    std::string& value = (*tokens)[pos++];
    Node* node = open.back();
    if (value == "{") {
      auto child = std::make_shared<Node>();
      Node* raw = child.get();
      node->Children[Lower(key)] = std::move(child);
      open.push_back(raw);
    } else {
      node->Values[Lower(key)] = std::move(value);
    }
  }
  return root;
}

}  // namespace tavrin::vdf
