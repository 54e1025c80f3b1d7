#pragma once
// The kill tests' modpack: a loader, twenty mods in the layouts real packages use and a config set,
// served by a fake package server in two versions (v1, and v2 which updates, removes and adds mods and
// brings a new config set), the player's edits of config files, and a byte-for-byte check of a profile
// against a version.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "support/package_server.hpp"

namespace tavrin::fault {

namespace fs = std::filesystem;

class TestPack {
 public:
  explicit TestPack(testing::PackageServer& server);

  manifest::Manifest v1, v2;
  // Profile-relative path -> the player's bytes, written over a profile synced to v1.
  std::map<std::string, std::string> edits;

  // Writes the player's edits into a profile.
  void Edit(const fs::path& profile) const;

  // What is wrong with the profile as the outcome of a sync to `m`, empty when nothing is: every file
  // and only those, each with its exact bytes; the installer state; no temporary file anywhere. With
  // `upgraded` the sync started from v1 with the player's edits, each of which must be still live or in
  // a backup folder.
  std::vector<std::string> Check(const fs::path& profile, const manifest::Manifest& m, bool upgraded) const;

 private:
  struct Archive {
    std::vector<std::pair<std::string, std::string>> files;  // profile-relative path, bytes, archive order
  };
  manifest::Package publish(const std::string& name, const std::string& version, const std::string& side,
                            const std::vector<std::pair<std::string, std::string>>& entries);

  testing::PackageServer& server_;
  std::map<std::string, Archive> archives_;  // by full name; the config sets as "configs-<version>"
};

}  // namespace tavrin::fault
