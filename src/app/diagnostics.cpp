// The diagnostics archive for support: the journal, the settings with the password masked, the cached
// manifest, the installer's records, the mod loader's log and configuration, and a system description.
// The saved password is masked where it can stand: in the settings and, as a whole value, in the logs.
// The launcher's own JSON documents are taken as they are.

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <string_view>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

namespace {

// Whether a character ends a value in a log or on a command line. A colon does not: it joins the parts
// of a time ("1:21:11"), and "key: value" has a blank after it.
bool separates(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || std::string_view("\"'`=,;()[]{}<>").find(c) != std::string_view::npos;
}

}  // namespace

std::string maskPassword(std::string_view text, std::string_view password) {
  if (password.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (auto at = text.find(password); at != std::string_view::npos; at = text.find(password, at + 1)) {
    const std::size_t end = at + password.size();
    if (at < pos) continue;  // inside one masked already
    if ((at > 0 && !separates(text[at - 1])) || (end < text.size() && !separates(text[end]))) continue;
    out.append(text, pos, at - pos);
    out += "***";
    pos = end;
  }
  out.append(text, pos);
  return out;
}

namespace {

// The settings file with its password replaced by as many "*" as its stored value has bytes; keys that
// the settings lack are dropped.
std::optional<std::string> maskedSettings(const fs::path& file) {
  auto text = core::ReadFile(file);
  if (!text) return std::nullopt;
  auto doc = core::ParseJson(*text);
  Settings record{.Lang = ""};
  std::string stored;
  if (doc && doc->is_object()) {
    record = DecodeSettings(*doc).settings;
    (void)core::Get(*doc, "password", stored);
  }
  return core::Dump(SettingsDocument(record, std::string(stored.size(), '*')), 1);
}

// "TavrinPlus-diag-20261013-0912.zip" by the local time.
std::string archiveName() {
  const std::string t = LocalStamp(UnixNow());  // "2026/10/13 09:12:03"
  return "TavrinPlus-diag-" + t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) + t.substr(14, 2) + ".zip";
}

}  // namespace

core::Result<fs::path> App::ExportDiagnostics() {
  std::string password;
  std::shared_ptr<const steam::Install> located;
  {
    std::lock_guard lock(mu);
    password = settings.Password;
    located = game;
  }
  std::error_code ec;
  fs::path dir = platform::DesktopDir();
  if (!fs::is_directory(dir, ec)) dir = root;
  const fs::path final = dir / core::PathFromUtf8(archiveName());
  fs::path tmp = final;
  tmp += ".tmp";

  int openErr = 0;
  const std::string name = core::Utf8FromPath(tmp);  // libzip takes UTF-8 names
  zip_t* zip = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openErr);
  if (!zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, openErr);
    auto err = core::Error(fmt::format("create {}: {}", core::Utf8FromPath(tmp), zip_error_strerror(&e)));
    zip_error_fini(&e);
    return core::Fail(err);
  }
  std::deque<std::string> buffers;  // the entries' bytes live until the archive is written
  std::vector<std::string> leftOut;   // entries whose file could not be read, with the reason
  auto add = [&](const std::string& name, std::string bytes) {
    const std::string& kept = buffers.emplace_back(std::move(bytes));
    zip_source_t* src = zip_source_buffer(zip, kept.data(), kept.size(), 0);
    if (!src) return;
    zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      return;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  };
  // A missing file is left out quietly; one that is there but cannot be read is named in system.txt.
  enum class Text { AsIs, Log };
  auto addFile = [&](const std::string& name, const fs::path& file, Text text) {
    auto bytes = core::ReadFile(file);
    if (!bytes) {
      if (!bytes.error().Is(core::ErrorKind::NotFound)) leftOut.push_back(name + ": " + bytes.error().Message());
      return;
    }
    add(name, text == Text::Log ? maskPassword(*bytes, password) : std::move(*bytes));
  };

  addFile("launcher.log", root / "launcher.log", Text::Log);
  addFile("launcher.log.1", root / "launcher.log.1", Text::Log);
  if (auto s = maskedSettings(root / "settings.json")) add("settings.json", std::move(*s));
  addFile("manifest.cached.json", root / "manifest.cached.json", Text::AsIs);
  addFile("manifest.cached.signed", root / "manifest.cached.signed", Text::AsIs);
  addFile("profile/tavrin-state.json", profile / core::PathFromUtf8(install::kStateFile), Text::AsIs);
  addFile("profile/tavrin-changes.json", profile / "tavrin-changes.json", Text::AsIs);
  addFile("profile/BepInEx/LogOutput.log", profile / "BepInEx" / "LogOutput.log", Text::Log);
  addFile("profile/BepInEx/TavrinRussian.report.txt", profile / "BepInEx" / "TavrinRussian.report.txt", Text::Log);
  addFile("profile/BepInEx/config/BepInEx.cfg", profile / "BepInEx" / "config" / "BepInEx.cfg", Text::AsIs);

  std::string system = fmt::format("launcher {}\nos {}/{}\n", cfg.Version, platform::OsName(), platform::Arch());
  if (located) system += fmt::format("game {} build {}\nsteam {}\n", located->GameDir, located->BuildID, located->SteamExe);
  system += fmt::format("profile {}\nplugins:\n", core::Utf8FromPath(profile));
  std::vector<std::string> plugins;
  for (auto it = fs::directory_iterator(profile / "BepInEx" / "plugins", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    plugins.push_back(core::Utf8FromPath(it->path().filename()));
  std::sort(plugins.begin(), plugins.end());
  for (const auto& p : plugins) system += "  " + p + "\n";
  if (auto ver = platform::OsVersionText(); ver) {
    auto first = ver->find_first_not_of(" \t\r\n"), last = ver->find_last_not_of(" \t\r\n");
    if (first != std::string::npos) system += platform::OsName() + " " + ver->substr(first, last - first + 1) + "\n";
  }
  for (const auto& entry : leftOut) system += "left out " + entry + "\n";
  add("system.txt", maskPassword(system, password));

  if (zip_close(zip) != 0) {
    auto err = core::Error(fmt::format("write {}: {}", core::Utf8FromPath(tmp), zip_strerror(zip)));
    zip_discard(zip);
    fs::remove(tmp, ec);
    return core::Fail(err);
  }
  if (auto flushed = platform::FlushFile(tmp); !flushed) {
    fs::remove(tmp, ec);
    return core::Fail(flushed.error());
  }
  fs::rename(tmp, final, ec);
  if (ec) {
    auto err = core::SystemError("rename", core::Utf8FromPath(tmp), ec);
    fs::remove(tmp, ec);
    return core::Fail(err);
  }
  logf("diag", "diagnostics exported to %s", final);
  return final;
}

}  // namespace tavrin::app
