#pragma once
// The fixed start configuration of the launcher, built once by the entry and never changed.

#include <cstdint>
#include <string>
#include <vector>

#include "sign/minisign.hpp"

namespace tavrin::app {

// Build-time settings: the mod repository's site, whose links the page may open beside the community
// site's, and the community server's address before a manifest names it.
inline constexpr const char* kModsSiteURL = TAVRIN_MODS_SITE_URL;
inline constexpr const char* kDefaultHost = TAVRIN_SERVER_HOST;
inline constexpr std::int64_t kDefaultPort = 2456;

struct Config {
  std::string Version;      // the launcher's own version, e.g. "1.2.2"
  std::string ManifestURL;  // absolute URL of the modpack manifest
  std::string StatusURL;    // absolute URL of the server status document
  std::string SiteURL;      // the community site's base URL, ending in "/"
  std::int64_t AppID = 892970;
  std::string SaveDir;      // empty normally; the test-bench save folder in test-bench mode
  // The keys that sign the manifest: with any, a manifest counts only with a signature by one of them
  // beside it ("<ManifestURL>.minisig"); with none it is taken as served. The program passes the keys
  // built into it.
  std::vector<sign::PublicKey> ManifestKeys;
  // The modpack channel the manifest belongs to ("main", or "stand" in test-bench mode): a signed
  // manifest counts only with "channel:<Channel>" in its trusted comment.
  std::string Channel = "main";
  // The oldest signing time the build accepts (Unix seconds): a fresh install is never fed an older pack.
  std::int64_t OldestSigned = 0;
  // Installed by a system package, which owns the program's file: an update is announced with where to
  // get it, never installed by the launcher itself, and there is no way back to a previous build.
  bool Packaged = false;
};

}  // namespace tavrin::app
