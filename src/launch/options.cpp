#include "launch/options.hpp"

#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace tavrin::launch {

namespace {

constexpr std::string_view kCommand = "%command%";
constexpr std::string_view kOverrideName = "WINEDLLOVERRIDES=";

// The text in double quotes for a POSIX shell, which Steam runs the options through.
std::string shellQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(by);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Where the value of a WINEDLLOVERRIDES assignment before "%command%" starts and how long it is, its
// quotes left out; nothing when there is no such assignment.
std::optional<std::pair<std::size_t, std::size_t>> overrideValue(std::string_view options) {
  const auto command = options.find(kCommand);
  const auto name = options.find(kOverrideName);
  if (name == std::string_view::npos || command == std::string_view::npos || name > command) return std::nullopt;
  std::size_t start = name + kOverrideName.size();
  std::size_t end = start;
  if (start < options.size() && (options[start] == '"' || options[start] == '\'')) {
    const char quote = options[start++];
    end = options.find(quote, start);
    if (end == std::string_view::npos) end = options.size();
  } else {
    while (end < options.size() && options[end] != ' ' && options[end] != '\t') ++end;
  }
  return std::pair{start, end - start};
}

bool prefersNativeWinhttp(std::string_view overrides) {
  for (std::string_view entry : split(overrides, ';')) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string mode(core::TrimSpace(entry.substr(eq + 1)));
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool native = mode == "n,b" || mode == "native,builtin" || mode == "n" || mode == "native";
    for (std::string_view dll : split(entry.substr(0, eq), ','))
      if (native && core::EqualFold(core::TrimSpace(dll), "winhttp")) return true;
  }
  return false;
}

}  // namespace

bool OptionsReady(std::string_view options, steam::GameBuild build, std::string_view wrapper) {
  switch (build) {
    case steam::GameBuild::Windows:
      return true;
    case steam::GameBuild::Native: {
      if (wrapper.empty()) return false;
      // Named as it is, or quoted as the line to paste quotes it (a path with quotes, a backslash, a
      // dollar sign or a backquote reads differently then), before the game's command.
      for (const std::string& named : {std::string(wrapper), shellQuoted(wrapper)}) {
        const auto at = options.find(named);
        if (at != std::string_view::npos && options.find(kCommand, at + named.size()) != std::string_view::npos) return true;
      }
      return false;
    }
    case steam::GameBuild::Proton: {
      const auto value = overrideValue(options);
      return value && prefersNativeWinhttp(options.substr(value->first, value->second));
    }
  }
  return false;
}

bool PrefixPrefersNativeWinhttp(std::string_view userReg) {
  bool inOverrides = false;
  for (std::string_view line : split(userReg, '\n')) {
    line = core::TrimSpace(line);
    if (line.starts_with('[')) {
      // The prefix's overrides for every program, or for the game's.
      const std::string_view header = line.substr(0, line.find(']') + 1);
      inOverrides = core::EqualFold(header, "[Software\\\\Wine\\\\DllOverrides]") ||
                    core::EqualFold(header, "[Software\\\\Wine\\\\AppDefaults\\\\valheim.exe\\\\DllOverrides]");
      continue;
    }
    // "winhttp"="native,builtin": the value name and the value, each in quotes (a leading "*" also names
    // the library).
    if (!inOverrides || !line.starts_with('"')) continue;
    const auto eq = line.find("\"=\"");
    if (eq == std::string_view::npos || !line.ends_with('"')) continue;
    std::string_view name = line.substr(1, eq - 1);
    if (name.starts_with('*')) name.remove_prefix(1);
    const std::string_view value = line.substr(eq + 3, line.size() - eq - 4);
    if (prefersNativeWinhttp(std::string(name) + "=" + std::string(value))) return true;
  }
  return false;
}

std::string SetupLine(std::string_view options, steam::GameBuild build, std::string_view wrapper) {
  if (OptionsReady(options, build, wrapper)) return std::string(options);
  const std::string trimmed(core::TrimSpace(options));
  const std::string ours = build == steam::GameBuild::Native ? shellQuoted(wrapper) : std::string(kWineOverride);
  const auto command = trimmed.find(kCommand);
  if (command == std::string::npos) return ours + " " + std::string(kCommand) + (trimmed.empty() ? "" : " " + trimmed);
  if (build == steam::GameBuild::Proton) {
    // An override of other libraries gets winhttp's added in front.
    if (const auto value = overrideValue(trimmed))
      return trimmed.substr(0, value->first) + "winhttp=n,b;" + trimmed.substr(value->first);
    return ours + " " + trimmed;
  }
  // The wrapper goes right before the game's command, after the player's own tools.
  return trimmed.substr(0, command) + ours + " " + trimmed.substr(command);
}

}  // namespace tavrin::launch
