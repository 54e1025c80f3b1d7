// The diagnostics archive for support: the journal, the settings with the password masked, the cached
// manifest, the installer's records, the mod loader's log and configuration, and a system description.
// Entries are streamed from their files while the archive is written, and the saved password never
// reaches it: every text is masked on the way.

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/platform.hpp"

namespace tavrin::app {

namespace {

// Replaces every occurrence of the password in a stream of text with "***", also across chunks.
class Mask {
 public:
  explicit Mask(std::string password) : password_(std::move(password)) {}

  std::string Feed(std::string_view chunk) {
    if (password_.empty()) return std::string(chunk);
    std::string buf = std::move(carry_);
    buf += chunk;
    std::string out;
    std::size_t pos = 0;
    for (auto at = buf.find(password_); at != std::string::npos; at = buf.find(password_, pos)) {
      out.append(buf, pos, at - pos);
      out += "***";
      pos = at + password_.size();
    }
    // The tail may be the start of an occurrence that the next chunk completes.
    const std::size_t keep = std::max(pos, buf.size() - std::min(buf.size(), password_.size() - 1));
    out.append(buf, pos, keep - pos);
    carry_ = buf.substr(keep);
    return out;
  }
  std::string Finish() { return std::exchange(carry_, {}); }

  std::string Whole(std::string_view text) {
    std::string out = Feed(text);
    return out + Finish();
  }

 private:
  std::string password_;
  std::string carry_;
};

// A libzip source that reads a file in chunks through the mask.
class MaskedFile {
 public:
  MaskedFile(fs::path file, const std::string& password) : file_(std::move(file)), mask_(password) { zip_error_init(&error_); }
  ~MaskedFile() { zip_error_fini(&error_); }

  static zip_int64_t Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<MaskedFile*>(self)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        in_.open(file_, std::ios::binary);
        if (!in_) return fail(ZIP_ER_OPEN);
        pending_.clear();
        done_ = 0;
        eof_ = false;
        return 0;
      case ZIP_SOURCE_READ: {
        while (pending_.size() - done_ < len && !eof_) {
          char buf[65536];
          in_.read(buf, sizeof buf);
          if (in_.bad()) return fail(ZIP_ER_READ);
          pending_.erase(0, done_);
          done_ = 0;
          pending_ += mask_.Feed(std::string_view(buf, static_cast<std::size_t>(in_.gcount())));
          if (in_.eof()) {
            pending_ += mask_.Finish();
            eof_ = true;
          }
        }
        const std::size_t n = std::min<std::size_t>(len, pending_.size() - done_);
        std::memcpy(data, pending_.data() + done_, n);
        done_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        in_.close();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        std::error_code ec;
        auto written = fs::last_write_time(file_, ec);
        if (!ec) {
          st->mtime = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
          st->valid |= ZIP_STAT_MTIME;
        }
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return fail(ZIP_ER_OPNOTSUPP);
    }
  }
  zip_int64_t fail(int code) {
    zip_error_set(&error_, code, errno);
    return -1;
  }

  fs::path file_;
  Mask mask_;
  std::ifstream in_;
  std::string pending_;
  std::size_t done_ = 0;
  bool eof_ = false;
  zip_error_t error_;
};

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
  std::deque<std::string> buffers;  // in-memory entries live until the archive is written
  Mask mask(password);
  auto add = [&](const std::string& name, zip_source_t* src) {
    if (!src) return;
    zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      return;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  };
  auto addText = [&](const std::string& name, std::string text) {
    const std::string& kept = buffers.emplace_back(mask.Whole(text));
    add(name, zip_source_buffer(zip, kept.data(), kept.size(), 0));
  };
  auto addFile = [&](const std::string& name, const fs::path& file) {
    if (!std::ifstream(file, std::ios::binary)) return;  // missing or unreadable: left out
    auto* source = new MaskedFile(file, password);
    zip_source_t* src = zip_source_function(zip, &MaskedFile::Callback, source);
    if (!src) {
      delete source;
      return;
    }
    add(name, src);
  };

  addFile("launcher.log", root / "launcher.log");
  addFile("launcher.log.1", root / "launcher.log.1");
  if (auto s = maskedSettings(root / "settings.json")) addText("settings.json", std::move(*s));
  addFile("manifest.cached.json", root / "manifest.cached.json");
  addFile("manifest.cached.signed", root / "manifest.cached.signed");
  addFile("profile/tavrin-state.json", profile / core::PathFromUtf8(install::kStateFile));
  addFile("profile/tavrin-changes.json", profile / "tavrin-changes.json");
  addFile("profile/BepInEx/LogOutput.log", profile / "BepInEx" / "LogOutput.log");
  addFile("profile/BepInEx/TavrinRussian.report.txt", profile / "BepInEx" / "TavrinRussian.report.txt");
  addFile("profile/BepInEx/config/BepInEx.cfg", profile / "BepInEx" / "config" / "BepInEx.cfg");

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
  addText("system.txt", std::move(system));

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
