#pragma once
// A fake community site on 127.0.0.1: the modpack manifest at "modpack/manifest.json", the archives it
// names (built from entries given by the test), "modpack/characters.json", and any other file. The
// manifest can be made absent, failing or slow like the real site on a bad day.

#include <cstdint>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "support/package_server.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::testing {

struct SitePackage {
  std::string name;  // "Author-Name"
  std::string version;
  std::vector<ZipEntry> files;
  std::string side = "both";
  bool optional = false;
};

struct SitePack {
  std::string version = "1";          // the modpack's version
  std::vector<ZipEntry> loader = DefaultLoader();
  std::vector<SitePackage> mods;
  std::string configsVersion = "1";   // no config set when `configs` is empty
  std::vector<ZipEntry> configs;
  // The launcher block with this system's program in URL and SHA256: published in the entry of this
  // system, the other one naming a program that is not this system's.
  manifest::Launcher launcher;
  std::string host = "127.0.0.1";
  std::int64_t port = 2456;

  // The loader pack's layout with the files the launcher relies on: the proxy, the preloader and
  // the loader's settings.
  static std::vector<ZipEntry> DefaultLoader();
};

class SiteServer {
 public:
  static constexpr const char* kManifestPath = "/modpack/manifest.json";
  static constexpr const char* kSignaturePath = "/modpack/manifest.json.minisig";

  // Builds the archives, serves them and the manifest; gives the manifest as served.
  manifest::Manifest Publish(const SitePack& pack);
  // Serves this manifest as it is, and beside it its signature by the test key, signed at `signedAt`.
  void ServeManifest(const manifest::Manifest& m);
  // The signing time of the manifests served from now on, in Unix seconds; 0: the time of serving.
  std::int64_t signedAt = 0;
  // How the manifest is answered from now on: Reply{} normally, a status for an absent or failing
  // site, a stall for a slow one.
  void ManifestReply(Reply reply);
  void ServeCharacters(const std::string& json);

  PackageServer& Files() { return files_; }
  std::string SiteURL() const { return files_.URL("/"); }
  std::string ManifestURL() const { return files_.URL(kManifestPath); }

 private:
  PackageServer files_;
  std::string manifest_;
};

}  // namespace tavrin::testing
