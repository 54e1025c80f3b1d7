// Start at log-on: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop.

#include <unistd.h>

#include <cerrno>

#include "core/files.hpp"
#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace linux_impl {

// SetRunEntry turns a Windows-style command line into an argument vector, quotes that again for a
// desktop entry and replaces the whole entry file; DeleteRunEntry removes the file. Both get the
// path from entryFile, so the same name reaches the same file. Splitting and quoting are separate
// steps because the two syntaxes treat backslashes and quotes differently.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
  while (i < line.size() && blank(i)) ++i;
  if (i == line.size()) return out;

  // The program name: up to the closing quote when quoted, else up to a blank; backslashes are literal.
  std::string program;
  // A leading "" yields an empty program name, which SetRunEntry rejects.
  if (line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  }
  // Text right after the closing quote still belongs to the program: "a b"c d gives "a bc", then
  // "d".
  for (; i < line.size() && !blank(i); ++i) program += line[i];
  out.push_back(std::move(program));

  for (;;) {
    while (i < line.size() && blank(i)) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    // A quote that is never closed takes in the rest of the line, blanks included.
    while (i < line.size() && (quoted || !blank(i))) {
      if (line[i] == '\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == '\\') ++count, ++i;
        // Three backslashes and a quote add one backslash and a literal quote. After two, one
        // backslash is added and the quote stays unread, so the next pass toggles quoted.
        if (i < line.size() && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) arg += line[i++];
        } else {
          arg.append(count, '\\');
        }
      } else if (line[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        arg += line[i++];
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::string desktopExec(const std::vector<std::string>& argv) {
  // Quoting of the Exec key: arguments with reserved characters go in double quotes, where '"', '`',
  // '$' and '\' take a backslash; '%' is doubled everywhere (field codes).
  constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#()`";
  std::string exec;
  for (const auto& arg : argv) {
    if (!exec.empty()) exec += ' ';
    // An empty argument needs quotes too, or it would vanish between the blanks.
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
    if (quote) exec += '"';
    for (char c : arg) {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
      exec += c;
      if (c == '%') exec += '%';
    }
    if (quote) exec += '"';
  }
  // Then the escapes of every string value of a desktop entry.
  std::string value;
  // Must run after the quoting, since it doubles the backslashes added there: one backslash in an
  // argument becomes two above and four in the file.
  for (char c : exec) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace linux_impl

using namespace linux_impl;

namespace {

core::Result<fs::path> entryFile(const std::string& name) {
  // Without a slash in the name, the entry cannot land outside the autostart folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return core::Failf("autostart entry name {:?} is not a plain name", name);
  return configHome() / "autostart" / (name + ".desktop");
}

}  // namespace

core::Result<void> SetRunEntry(const std::string& name, const std::string& commandLine) {
  auto file = entryFile(name);
  if (!file) return core::Fail(file.error());
  auto argv = splitCommandLine(commandLine);
  if (argv.empty() || argv[0].empty()) return core::Failf("autostart entry {}: no program in {:?}", name, commandLine);
  std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tavrin Plus\n"
      "Exec={}\n"
      "X-GNOME-Autostart-enabled=true\n",
      desktopExec(argv));
  if (auto made = core::MakeDirs(file->parent_path()); !made) return made;
  return core::WriteFileAtomic(*file, entry);
}

core::Result<void> DeleteRunEntry(const std::string& name) {
  auto file = entryFile(name);
  if (!file) return core::Fail(file.error());
  // A missing entry counts as removed, so deleting twice succeeds.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) return core::Fail(core::ErrnoError("remove", file->string(), errno));
  return {};
}

}  // namespace tavrin::platform
