// Where archive entries land in the profile, and writing them there without ever leaving it.

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/path.hpp"
#include "install/paths.hpp"
#include "install/installer.hpp"
#include "install/zip_archive.hpp"

namespace tavrin::install {

using core::Result;

namespace {

constexpr std::array<std::string_view, 7> kIgnoredTopLevel = {
    "manifest.json", "readme.md", "icon.png", "changelog.md", "license", "license.md", "license.txt"};
constexpr std::array<std::string_view, 5> kLoaderFolders = {"plugins", "patchers", "monomod", "core", "config"};
constexpr std::string_view kLoaderPrefix = "BepInExPack_Valheim/";
constexpr std::string_view kLoaderSettings = "BepInEx/config/BepInEx.cfg";
// Device names that Windows reserves in every folder, with any extension ("nul.txt" is NUL).
constexpr std::array<std::string_view, 28> kReservedNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6",
    "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7",
    "lpt8", "lpt9", "com\u00b9", "com\u00b2", "com\u00b3", "lpt\u00b9", "lpt\u00b2", "lpt\u00b3"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto slash = s.find('/');
    out.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    s.remove_prefix(slash + 1);
  }
}

// Whether a path segment names the same file on every system: no ":" (a drive or, on Windows, an
// alternate data stream of the file), no reserved device name, and no dot or blank at the end (Windows
// drops them, so "a.dll." would write "a.dll").
bool portableName(std::string_view seg) {
  if (seg.find(':') != std::string_view::npos || seg.ends_with('.') || seg.ends_with(' ')) return false;
  std::string_view base = seg.substr(0, seg.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  return !contains(kReservedNames, lower(base));
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> out;
  for (auto seg : split(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back(seg);
      continue;
    }
    out.push_back(seg);
  }
  std::string joined = rooted ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '/';
    joined += out[i];
  }
  return joined.empty() ? "." : joined;
}

Result<std::string> safeRelative(std::string_view rel) {
  std::string path(rel);
  std::replace(path.begin(), path.end(), '\\', '/');
  auto refuse = [&] { return core::Failf("unsafe path in archive: {}", rel); };
  // Absolute in any system's form: a POSIX root, a network share ("//host", "\\host"), a drive letter. A
  // drive letter holds ":", which no segment may hold; segments are checked after cleaning, which can
  // bring one to the front ("x/../C:/y").
  if (path.starts_with('/')) return refuse();
  std::string clean = cleanPath(path);
  if (clean == "." || clean == ".." || clean.starts_with("../")) return refuse();
  for (auto seg : split(clean))
    if (!portableName(seg)) return refuse();
  return clean;
}

std::string Destination(std::string_view package, std::string_view entry) {
  std::string name(entry);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.starts_with("./")) name.erase(0, 2);
  if (name.empty() || name.ends_with('/')) return "";

  auto segs = split(name);
  if (segs.size() == 1 && contains(kIgnoredTopLevel, lower(segs[0]))) return "";

  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    std::string folder = lower(segs[i]);
    if (folder == "bepinex" || !contains(kLoaderFolders, folder)) continue;
    std::string rest;
    for (std::size_t j = i + 1; j < segs.size(); ++j) {
      if (j > i + 1) rest += '/';
      rest += segs[j];
    }
    if (folder == "config") return cleanPath("BepInEx/config/" + rest);
    return cleanPath(fmt::format("BepInEx/{}/{}/{}", folder, package, rest));
  }
  std::string_view remaining = name;
  if (remaining.starts_with("BepInEx/")) remaining.remove_prefix(8);
  return cleanPath(fmt::format("BepInEx/plugins/{}/{}", package, remaining));
}

std::string LoaderDestination(std::string_view entry) {
  std::string name(entry);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.starts_with(kLoaderPrefix) || name.ends_with('/')) return "";
  return name.substr(kLoaderPrefix.size());
}

bool Installer::exists(const std::string& rel) const {
  std::error_code ec;
  return fs::exists(Profile / core::PathFromUtf8(rel), ec);
}

Result<void> Installer::extract(core::StagedFiles& staged, ZipArchive& zip, std::int64_t index,
                                const std::string& rel) const {
  auto safe = safeRelative(rel);
  if (!safe) return core::Fail(safe.error());
  fs::path target = Profile / core::PathFromUtf8(*safe);
  if (auto made = core::MakeDirs(target.parent_path()); !made) return made;

  // The temporary file is created only once the entry is open, and the target is replaced only when the
  // whole set is committed, so an entry that cannot be read (or a kill) leaves the file there untouched.
  // Always a plain file: an entry that an archive marks as a symbolic link is written as its bytes. The
  // pack's shell scripts (the loader's start script on Linux) may be run.
  std::optional<core::FileWriter> out;
  const fs::perms mode = fs::perms(target.extension() == ".sh" ? 0777 : 0666);
  auto open = [&]() -> Result<void> {
    auto opened = staged.Stage(target, mode);
    if (!opened) return core::Fail(opened.error());
    out.emplace(std::move(*opened));
    return {};
  };
  auto copied = zip.Read(index, [&](std::string_view chunk) { return out->Write(chunk); }, open);
  Result<void> closed;
  if (out) closed = out->Close();
  if (!copied) return copied;
  return closed;
}

Result<std::vector<std::string>> Installer::stageMod(core::StagedFiles& staged, const std::string& package,
                                                    const fs::path& archive) const {
  auto zip = ZipArchive::Open(archive);
  if (!zip) return core::Fail(zip.error());
  std::vector<std::string> files;
  for (std::int64_t i = 0; i < zip->Count(); ++i) {
    std::string dest = Destination(package, zip->Name(i));
    if (dest.empty()) continue;
    if (auto r = extract(staged, *zip, i, dest); !r) return core::Fail(r.error());
    files.push_back(std::move(dest));
  }
  return files;
}

Result<std::vector<std::string>> Installer::modFiles(const std::string& package, const fs::path& archive) const {
  auto zip = ZipArchive::Open(archive);
  if (!zip) return core::Fail(zip.error());
  std::vector<std::string> files;
  for (std::int64_t i = 0; i < zip->Count(); ++i)
    if (std::string dest = Destination(package, zip->Name(i)); !dest.empty()) files.push_back(std::move(dest));
  return files;
}

Result<std::vector<std::string>> Installer::installMod(const std::string& package, const fs::path& archive) const {
  core::StagedFiles staged;
  auto files = stageMod(staged, package, archive);
  if (!files) return files;
  if (auto r = staged.Commit(); !r) return core::Fail(r.error());
  return files;
}

Result<void> Installer::stageLoader(core::StagedFiles& staged, const fs::path& archive) const {
  auto zip = ZipArchive::Open(archive);
  if (!zip) return core::Fail(zip.error());
  int extracted = 0;
  for (std::int64_t i = 0; i < zip->Count(); ++i) {
    const std::string rest = LoaderDestination(zip->Name(i));
    if (rest.empty() || (rest == kLoaderSettings && exists(rest))) continue;
    if (auto r = extract(staged, *zip, i, rest); !r) return r;
    ++extracted;
  }
  if (extracted == 0) return core::Failf("BepInEx: the archive has no BepInExPack_Valheim folder");
  return {};
}

Result<void> Installer::installLoader(const fs::path& archive) const {
  core::StagedFiles staged;
  if (auto r = stageLoader(staged, archive); !r) return r;
  return staged.Commit();
}

}  // namespace tavrin::install
