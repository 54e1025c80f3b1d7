/*
 * Builds a small modpack in two versions, serves its archives from the fake package server and
 * judges a synced profile against them. The constructor sends the archives through publish, which
 * serves the zip and records in archives_ which paths and bytes it should leave in a profile.
 * Check replays those records in install order to get the wanted files, so served and expected
 * content come from the same entries. The edits map ties Edit to Check: the first writes it over a
 * profile, the second expects those bytes to be live or in a backup after an upgrade.
 */
#include "modpack.hpp"

#include <random>
#include <set>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "install/installer.hpp"
#include "support/sandbox.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::fault {

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Bytes that do not compress, different for every seed: archive entries of a realistic size.
std::string noise(const std::string& seed, std::size_t size) {
  // Both the seed sequence and the generator are fully specified by the standard, so a seed gives
  // the same bytes on every run; the cast keeps the low byte of each 64-bit number.
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937_64 gen(seq);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A mod "Author<i>-Mod<i>" at `version`, in one of five layouts; `cfg` is its config file's default.
Entries modEntries(int i, const std::string& version, const std::string& cfg) {
  const std::string mod = fmt::format("Mod{:02}", i);
  const std::string config = fmt::format("author{:02}.mod{:02}.cfg", i, i);
  // The version is part of the seed, so an update changes the bytes but not the size. Sizes run
  // from 60000 to 300000: mod 9 has 9 % 7 = 2 and gets 140000.
  const std::string dll = noise(mod + version, 60000 + static_cast<std::size_t>(i % 7) * 40000);
  // Layouts 0 and 4 carry no config file and ignore `cfg`; a mod whose config is to be edited must
  // fall into layouts 1 to 3.
  switch (i % 5) {
    case 0:  // everything at the top, with the package's own files
      return {{"manifest.json", "{}"}, {"README.md", "# " + mod}, {"icon.png", noise(mod + "icon", 2000)},
              {mod + ".dll", dll}, {"CHANGELOG.md", version}};
    case 1:  // plugins and config folders
      return {{"plugins/" + mod + ".dll", dll}, {"plugins/Assets/" + mod + ".bundle", noise(mod + "bundle" + version, 90000)},
              {"config/" + config, cfg}};
    case 2:  // the loader's own tree
      return {{"BepInEx/plugins/" + mod + "/" + mod + ".dll", dll}, {"BepInEx/config/" + config, cfg}};
    case 3:  // one folder around everything
      return {{mod + "/plugins/" + mod + ".dll", dll}, {mod + "/config/" + config, cfg}, {mod + "/icon.png", "png"}};
    default:  // a patcher beside the plugin
      return {{"patchers/" + mod + ".Patcher.dll", noise(mod + "patcher" + version, 30000)}, {"plugins/" + mod + ".dll", dll},
              {"plugins/Translations/ru.json", "{\"" + mod + "\": \"" + version + "\"}"}};
  }
}

std::string modName(int i) { return fmt::format("Author{:02}-Mod{:02}", i, i); }
std::string configOf(int i) { return fmt::format("BepInEx/config/author{:02}.mod{:02}.cfg", i, i); }

}  // namespace

TestPack::TestPack(testing::PackageServer& server) : server_(server) {
  // Only the entries below BepInExPack_Valheim/ count as installed; icon.png and manifest.json at
  // the top are served but not expected in a profile.
  const Entries loader = {
      {"BepInExPack_Valheim/winhttp.dll", noise("winhttp", 25000)},
      {"BepInExPack_Valheim/doorstop_config.ini", "[General]\nenabled = true\n"},
      {"BepInExPack_Valheim/.doorstop_version", "4.3.0"},
      {"BepInExPack_Valheim/BepInEx/core/BepInEx.Preloader.dll", noise("preloader", 120000)},
      {"BepInExPack_Valheim/BepInEx/core/BepInEx.dll", noise("bepinex", 200000)},
      {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "[Logging]\nEnabled = true\n"},
      {"icon.png", "png"},
      {"manifest.json", "{}"},
  };
  // One archive at one address for both versions: built twice, the entries' times could differ.
  const manifest::Package loaderPackage = publish("denikson-BepInExPack_Valheim", "5.4.2202", "both", loader);
  // Both versions name the same loader, so an upgrade does not replace it and an edit of its
  // config has to survive.
  for (auto* m : {&v1, &v2}) {
    m->Schema = 1;
    m->Game.AppID = 892970;
    m->Server = {.Name = "Tavrin", .Host = "127.0.0.1", .Port = 2456};
    m->Loader = loaderPackage;
  }
  v1.Modpack.Version = "1";
  v2.Modpack.Version = "2";

  // v1: mods 0..19, mod 17 on the server only.
  for (int i = 0; i < 20; ++i) {
    // Apart from 17, odd mods are "client" and even ones "both". Check expects files only of what
    // ClientPackages returns, so those of a package it leaves out are reported as unexpected.
    auto side = i == 17 ? "server" : i % 2 ? "client" : "both";
    v1.Mods.push_back(publish(modName(i), "1.0.0", side, modEntries(i, "1.0.0", fmt::format("[General]\nvalue = {}\n", i))));
  }
  // v2: mods 0..4 updated (new defaults too), 5 and 6 gone, 20 and 21 new.
  for (int i = 0; i < 22; ++i) {
    if (i == 5 || i == 6) continue;
    // Mods 7 to 19 reuse the v1 package with its name, URL and digest. The index into v1.Mods
    // equals the mod number, but in v2.Mods it does not: mod 7 sits at index 5.
    if (i < 20 && i > 4) {
      v2.Mods.push_back(v1.Mods[static_cast<std::size_t>(i)]);
      continue;
    }
    v2.Mods.push_back(publish(modName(i), "2.0.0", "both", modEntries(i, "2.0.0", fmt::format("[General]\nvalue = {}\nnew = 1\n", i))));
  }

  // The empty side tells publish that this is a config set.
  auto set = [&](manifest::Manifest& m, const std::string& version, const Entries& entries) {
    auto p = publish("configs", version, "", entries);
    m.Configs = {.Version = version, .URL = p.URL, .SHA256 = p.SHA256};
  };
  set(v1, "1", {{"tavrin.general.cfg", "speed = 1\n"}, {"sub/ui.cfg", "scale = 1\n"}, {"sub/deep/colors.cfg", "red\n"}});
  set(v2, "2", {{"tavrin.general.cfg", "speed = 2\n"}, {"sub/ui.cfg", "scale = 1\n"}, {"sub/new.cfg", "new\n"}});

  // One edit for each case of an upgrade. The mods chosen have a config file: 1 and 6 use layout
  // 1, and 7 uses layout 2.
  edits = {
      {configOf(1), "[General]\nvalue = edited by the player, mod updated\n"},
      {configOf(6), "[General]\nvalue = edited by the player, mod removed\n"},
      {configOf(7), "[General]\nvalue = edited by the player, mod unchanged\n"},
      {"BepInEx/config/tavrin.general.cfg", "speed = 9 (the player's)\n"},
      {"BepInEx/config/BepInEx.cfg", "[Logging]\nEnabled = false\n"},
  };
}

manifest::Package TestPack::publish(const std::string& name, const std::string& version, const std::string& side,
                                    const Entries& entries) {
  std::vector<testing::ZipEntry> zip;
  for (const auto& [entry, bytes] : entries) zip.push_back({entry, bytes});
  std::string bytes = testing::ZipBytes(zip, 1);
  const bool configs = side.empty();
  // This key must equal what FullName() gives for the returned package, for example
  // "Author03-Mod03-1.0.0": Check looks archives up with at(), which throws on an unknown name.
  const std::string full = configs ? "configs-" + version : name + "-" + version;
  server_.Serve("/" + full + ".zip", bytes);

  Archive archive;
  for (const auto& [entry, data] : entries) {
    std::string rel;
    if (configs) {
      rel = "BepInEx/config/" + entry;
    } else if (name == "denikson-BepInExPack_Valheim") {
      if (!entry.starts_with("BepInExPack_Valheim/")) continue;
      // 20 is the length of "BepInExPack_Valheim/", so "BepInExPack_Valheim/winhttp.dll" becomes
      // "winhttp.dll".
      rel = entry.substr(20);
    } else {
      // The installer's own mapping decides the path, so changing it changes the expected result
      // too. An empty path means that the entry is not installed.
      rel = install::Destination(name, entry);
    }
    if (!rel.empty()) archive.files.emplace_back(rel, data);
  }
  archives_[full] = std::move(archive);
  return {.Name = name, .Version = version, .URL = server_.URL("/" + full + ".zip"), .SHA256 = core::Sha256Hex(bytes), .Side = side};
}

void TestPack::Edit(const fs::path& profile) const {
  // A failed write is not reported here; Check with `upgraded` then finds the edit neither live
  // nor saved.
  for (const auto& [rel, bytes] : edits) (void)core::WriteFile(profile / rel, bytes);
}

std::vector<std::string> TestPack::Check(const fs::path& profile, const manifest::Manifest& m, bool upgraded) const {
  std::vector<std::string> wrong;
  // The wanted bytes of every file: the loader, the client packages in order, then the config set. A set
  // never deletes: the files of v1's set stay after an upgrade.
  std::map<std::string, std::string> want;
  // Goes in first so that everything later overrides it: after an upgrade sub/deep/colors.cfg is
  // still wanted from v1, while tavrin.general.cfg is wanted with "speed = 2".
  if (upgraded)
    for (const auto& [rel, bytes] : archives_.at("configs-" + v1.Configs.Version).files) want[rel] = bytes;
  std::set<std::string> untouched;  // files whose package v1 already had in this version: edits stay
  auto add = [&](const std::string& full, bool same) {
    for (const auto& [rel, bytes] : archives_.at(full).files) {
      want[rel] = bytes;
      if (same) untouched.insert(rel);
    }
  };
  add(m.Loader.FullName(), true);
  install::State state{.Loader = m.Loader.FullName(), .Configs = m.Configs.Version};
  for (const auto& p : m.ClientPackages()) {
    // In an upgrade to v2, Author07-Mod07-1.0.0 is found in v1 and its edited config stays live;
    // Author01-Mod01-2.0.0 is not, so the new default is wanted.
    bool same = std::any_of(v1.Mods.begin(), v1.Mods.end(), [&](const auto& q) { return q.FullName() == p.FullName(); });
    add(p.FullName(), same);
    auto& ms = state.Mods[p.Name];
    ms.Version = p.Version;
    // Kept in archive order, because the state's list is compared below element by element.
    for (const auto& [rel, bytes] : archives_.at(p.FullName()).files) ms.Files.push_back(rel);
  }
  std::set<std::string> fromSet;
  for (const auto& [rel, bytes] : archives_.at("configs-" + m.Configs.Version).files) {
    want[rel] = bytes;
    fromSet.insert(rel);
  }
  // Of the edits only mod 7's config and BepInEx.cfg are wanted live. The config set overrides
  // tavrin.general.cfg, mod 1 has new defaults, and mod 6's file is not wanted at all, so these
  // three must turn up in a backup.
  if (upgraded)
    for (const auto& [rel, bytes] : edits)
      if (untouched.contains(rel) && !fromSet.contains(rel)) want[rel] = bytes;

  // Every file of the profile, and its bytes.
  std::set<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(profile); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), profile).generic_string();
    // Tested before the skips below, so that a leftover inside config-backup is found as well.
    if (rel.ends_with(".tavrin-tmp")) wrong.push_back("temporary file left: " + rel);
    // Besides the installer's state, the application keeps its record of the last sync's changes here.
    if (!it->is_regular_file() || rel.starts_with("config-backup/") || rel == install::kStateFile ||
        rel == "tavrin-changes.json")
      continue;
    seen.insert(rel);
    auto w = want.find(rel);
    if (w == want.end()) {
      wrong.push_back("unexpected file: " + rel);
    } else if (testing::Sandbox::Read(it->path()) != w->second) {
      wrong.push_back("wrong bytes: " + rel);
    }
  }
  for (const auto& [rel, bytes] : want)
    if (!seen.contains(rel)) wrong.push_back("missing: " + rel);

  install::Installer in;
  in.Profile = profile;
  auto loaded = in.LoadState();
  if (!loaded) {
    wrong.push_back("state: " + loaded.error().Message());
  } else {
    if (loaded->Loader != state.Loader) wrong.push_back("state: loader " + loaded->Loader);
    if (loaded->Configs != state.Configs) wrong.push_back("state: configs " + loaded->Configs);
    for (const auto& [name, ms] : state.Mods) {
      auto it = loaded->Mods.find(name);
      if (it == loaded->Mods.end() || it->second.Version != ms.Version || it->second.Files != ms.Files)
        wrong.push_back("state: mod " + name);
    }
    // The loop above looks only for expected mods. Were Mod05 still recorded after an upgrade,
    // each of them would be found and the count alone would show it.
    if (loaded->Mods.size() != state.Mods.size()) wrong.push_back("state: extra mods");
  }

  // The player's edits: live, or kept in a backup.
  if (upgraded) {
    for (const auto& [rel, bytes] : edits) {
      if (testing::Sandbox::Read(profile / rel) == bytes) continue;
      bool kept = false;
      std::error_code ec;
      // With `ec` a missing config-backup folder yields an empty loop instead of an exception.
      // Backups drop the "BepInEx/config/" prefix, 15 characters, so each key of `edits` must
      // start with it.
      for (const auto& dir : fs::directory_iterator(profile / "config-backup", ec))
        kept = kept || testing::Sandbox::Read(dir.path() / rel.substr(15)) == bytes;
      if (!kept) wrong.push_back("edit lost: " + rel);
    }
  }
  return wrong;
}

}  // namespace tavrin::fault
