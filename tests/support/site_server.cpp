/*
 * Turns a test's pack into a served site. Publish builds each archive, records its URL and hash in
 * the manifest, and hands the finished manifest to ServeManifest, which dumps it once, signs that
 * text and serves both. The text stays in manifest_, so ManifestReply can change how it is
 * answered without touching its bytes or its signature.
 */
#include "support/site_server.hpp"

#include <chrono>

#include "core/sha256.hpp"
#include "support/signing.hpp"
#include "support/steam_sandbox.hpp"

namespace tavrin::testing {

std::vector<ZipEntry> SitePack::DefaultLoader() {
  return {{"BepInExPack_Valheim/winhttp.dll", ProxyLibraryBytes(4)},
          {"BepInExPack_Valheim/libdoorstop.so", DoorstopLibraryBytes(4)},
          {"BepInExPack_Valheim/.doorstop_version", "4.3.0"},
          {"BepInExPack_Valheim/BepInEx/core/BepInEx.Preloader.dll", "preloader"},
          {"BepInExPack_Valheim/BepInEx/config/BepInEx.cfg", "[Logging]\nEnabled = true\n"}};
}

manifest::Manifest SiteServer::Publish(const SitePack& pack) {
  manifest::Manifest m;
  m.Schema = 1;
  m.Modpack = {.Name = "Tavrin", .Version = pack.version, .Updated = "2026-12-01"};
  m.Game = {.Version = "0.219.16", .AppID = 892970};
  m.Server = {.Name = "Tavrin", .Host = pack.host, .Port = pack.port};
  m.Launcher = pack.launcher;
  if (!pack.launcher.LatestVersion.empty()) {
    // The pack's launcher build is this system's program; the other system's entry names a program that
    // a launcher here must never take.
    const std::string other = "the other system's launcher";
    files_.Serve("/launcher/other-system", other);
    // The hash matches the bytes served, so taking the wrong entry would not show up as a hash
    // mismatch.
    const manifest::Program decoy{.URL = files_.URL("/launcher/other-system"), .SHA256 = core::Sha256Hex(other)};
#ifdef _WIN32
    m.Launcher.Linux = decoy;
#else
    // The copied block holds this system's program in URL and SHA256. It moves to the Linux entry,
    // and the decoy then takes over the top-level fields.
    m.Launcher.Linux = manifest::Program{.URL = pack.launcher.URL, .SHA256 = pack.launcher.SHA256};
    m.Launcher.URL = decoy.URL;
    m.Launcher.SHA256 = decoy.SHA256;
#endif
  }
  // Serves one archive and writes its address and hash into the caller's fields. The hash is taken
  // before the bytes are moved away.
  auto publish = [&](const std::string& path, const std::vector<ZipEntry>& entries, std::string& url, std::string& sha) {
    std::string bytes = ZipBytes(entries);
    url = files_.URL(path);
    sha = core::Sha256Hex(bytes);
    files_.Serve(path, std::move(bytes));
  };
  m.Loader = {.Name = "denikson-BepInExPack_Valheim", .Version = "5.4.2202", .Side = "both"};
  // The version is part of the path: pack "2" is served at /packages/loader-2.zip, leaving the
  // archive of pack "1" at its own path.
  publish("/packages/loader-" + pack.version + ".zip", pack.loader, m.Loader.URL, m.Loader.SHA256);
  for (const auto& mod : pack.mods) {
    manifest::Package p{.Name = mod.name, .Version = mod.version, .Side = mod.side, .Title = mod.name,
                        .Optional = mod.optional};
    // Fills p.URL and p.SHA256, so it has to run before p is moved into the list.
    publish("/packages/" + p.FullName() + ".zip", mod.files, p.URL, p.SHA256);
    m.Mods.push_back(std::move(p));
  }
  // Without config files no archive is served and the manifest's Configs keeps its default values.
  if (!pack.configs.empty()) {
    m.Configs.Version = pack.configsVersion;
    publish("/packages/configs-" + pack.configsVersion + ".zip", pack.configs, m.Configs.URL, m.Configs.SHA256);
  }
  // Comes last because the signed text must already contain every URL and hash.
  ServeManifest(m);
  return m;
}

void SiteServer::ServeManifest(const manifest::Manifest& m) {
  // Signature and hash checks work on bytes, so this one dump is both signed and served.
  manifest_ = core::Dump(manifest::ToJson(m), 1);
  const std::int64_t at =
      signedAt ? signedAt : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The signature goes up before the manifest, so a client that gets the new manifest finds its
  // signature already in place.
  files_.Serve(kSignaturePath, TestKey().Sign(manifest_, TrustedComment(at)));
  files_.Serve(kManifestPath, manifest_);
}

// Call this after a manifest has been served; before that manifest_ is empty and so would be the
// body.
void SiteServer::ManifestReply(Reply reply) { files_.Serve(kManifestPath, manifest_, reply); }

void SiteServer::ServeCharacters(const std::string& json) { files_.Serve("/modpack/characters.json", json); }

}  // namespace tavrin::testing
