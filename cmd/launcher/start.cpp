/*
 * Turns the command line into start options and the choice of mode into the names, folders and
 * configuration the program runs with. A Mode from ModeFor feeds DataFolder and BuildConfig, so
 * both follow from that one choice. Failures of standSaveDir and ParseKeys come back to the caller
 * as results, while fatal ends the process.
 */
#include "start.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace tavrin::launcher {

// A last "--wait-pid" with nothing after it is ignored. "--wait-pid --tray" leaves waitPid at 0
// and still sets tray.
StartOptions ScanArgs(const std::vector<std::string>& args) {
  StartOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--tray") {
      o.tray = true;
    } else if (a == "--stand") {
      o.stand = true;
    } else if (a == "--verify") {
      o.verify = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--wait-pid" && i + 1 < args.size()) {
      // The value is scanned again as an argument and skipped. Only a process id counts: anything else,
      // or a number outside 1..2147483647, is as if the switch were absent.
      auto pid = core::ParseInt64(args[i + 1]).value_or(0);
      o.waitPid = pid >= 1 && pid <= std::numeric_limits<std::int32_t>::max() ? pid : 0;
    }
  }
  return o;
}

// The modes differ in folder name and lock name, so each has its own data and its own instance
// lock.
Mode ModeFor(bool stand) {
  if (stand)
    return {.dataName = "TavrinPlusStand", .mutexName = "Local\\TavrinPlusLauncherStand", .title = "Tavrin Plus · стенд",
            .manifestPath = "modpack-stand/manifest.json", .stand = true};
  return {.dataName = "TavrinPlus", .mutexName = "Local\\TavrinPlusLauncher", .title = "Tavrin Plus",
          .manifestPath = "modpack/manifest.json", .stand = false};
}

fs::path DataFolder(const Mode& mode) { return platform::LocalAppDataDir() / core::PathFromUtf8(mode.dataName); }

core::Result<fs::path> standSaveDir(const fs::path& dataFolder) {
  fs::path save = dataFolder / "save";
  if (auto made = core::MakeDirs(save); !made) return core::Fail(made.error());
  if (core::Utf8FromPath(save).find(' ') == std::string::npos) return save;
  auto shortName = platform::ShortPathName(save);
  if (!shortName)
    return core::Fail(shortName.error().WithText(
        fmt::format("{}: no short name for a path with spaces: {}", core::Utf8FromPath(save), shortName.error())));
  const std::string shortText = core::Utf8FromPath(*shortName);
  if (shortText.find(' ') != std::string::npos) return core::Failf("{}: the short name still has spaces", shortText);
  return *shortName;
}

app::Config BuildConfig(const Mode& mode) { return BuildConfig(mode, TAVRIN_SITE_URL); }

// Addresses are formed by plain joining, so site must end with a slash: "S/" gives "S/stats.json",
// while "S" would give "Sstats.json".
app::Config BuildConfig(const Mode& mode, const std::string& site) {
  return app::Config{
      .Version = TAVRIN_VERSION,
      .ManifestURL = site + mode.manifestPath,
      .StatusURL = site + "stats.json",
      .SiteURL = site,
      .AppID = 892970,
      .SaveDir = "",
      .Channel = mode.stand ? "stand" : "main",
      .OldestSigned = TAVRIN_MANIFEST_OLDEST,
      .Packaged = TAVRIN_PACKAGED,
  };
}

core::Result<std::vector<sign::PublicKey>> ParseKeys(std::string_view builtIn) {
  std::vector<sign::PublicKey> keys;
  if (builtIn.empty()) return keys;
  // For "K1,K2" the first round takes "K1" and moves start to 3; the second finds no comma, takes
  // the rest and returns. One key that does not parse fails the whole list, and a trailing comma
  // hands the parser an empty piece.
  for (std::size_t start = 0;;) {
    const std::size_t comma = builtIn.find(',', start);
    auto key = sign::ParsePublicKey(builtIn.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!key) return core::Fail(key.error());
    keys.push_back(*key);
    if (comma == std::string_view::npos) return keys;
    start = comma + 1;
  }
}

void fatal(const std::string& text, app::App* a) {
  if (a) {
    a->processLog(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  platform::MessageBox(kCaption, text, platform::MessageBoxError);
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  std::exit(1);
}

}  // namespace tavrin::launcher
