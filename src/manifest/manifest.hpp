#pragma once
// The modpack manifest: the one JSON document on the community site that says which loader, mods and
// config set a player must have, which game build and server they are for, and which launcher build is
// current. Fetched without caching, decoded, validated, and written back with its members in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/json.hpp"

namespace tavrin::manifest {

// Where a package runs. Meaningful values are exactly "client", "server" and "both".
using Side = std::string;

// One installable archive.
struct Package {
  std::string Name;  // "Author-Package"
  std::string Version;
  std::string URL;
  std::string SHA256;
  manifest::Side Side;
  std::string Title;
  std::string Summary;
  std::string Category;
  bool Optional = false;
  std::string TitleEn;
  std::string SummaryEn;
  std::string CategoryEn;
  std::int64_t Size = 0;  // the archive's size in bytes; 0: not given

  // Name, a hyphen and Version: "A-B-1.2.26".
  std::string FullName() const;
  // Whether the package is installed on the player's machine: side exactly "client" or "both".
  bool IsClient() const;
};

struct Configs {
  std::string Version;
  std::string URL;  // empty: the pack has no config set
  std::string SHA256;
  std::int64_t Size = 0;  // the archive's size in bytes; 0: not given
};

// Where a launcher program is published.
struct Program {
  std::string URL;
  std::string SHA256;

  bool operator==(const Program&) const = default;
};

struct Launcher {
  std::string MinVersion;
  std::string LatestVersion;
  std::string URL;     // the Windows program
  std::string SHA256;
  // The Linux program of the same version ("linux": {"url", "sha256"}); none when it is not published.
  std::optional<Program> Linux;

  bool operator==(const Launcher&) const = default;
};

struct ChangeEntry {
  std::string Date;
  std::string Title;
  std::string Text;
  std::string TitleEn;
  std::string TextEn;
};

struct Modpack {
  std::string Name;
  std::string Version;
  std::string Updated;
};

struct Game {
  std::string Version;
  std::int64_t AppID = 0;
};

struct Server {
  std::string Name;
  std::string Host;
  std::int64_t Port = 0;
};

struct Manifest {
  std::int64_t Schema = 0;
  manifest::Modpack Modpack;
  manifest::Game Game;
  manifest::Server Server;
  manifest::Launcher Launcher;
  manifest::Package Loader;
  std::vector<Package> Mods;
  manifest::Configs Configs;
  std::vector<ChangeEntry> Changelog;

  // The first failed test, in the fixed order of the tests.
  core::Result<void> Validate() const;
  // The client packages of Mods, in manifest order.
  std::vector<Package> ClientPackages() const;
};

// The most of a manifest body that is read.
inline constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;

// GET with "Cache-Control: no-cache"; only 200 is accepted. It fails once no data has come for `noData`
// (0: no such limit); the context and the client bound the whole.
core::Result<Manifest> Fetch(const core::Context& ctx, const core::HttpClient& client, const std::string& url,
                             std::chrono::milliseconds noData);

// A document as served, or word that the copy kept from an earlier answer still stands.
struct Document {
  std::string bytes;
  core::Validators tag;    // of this answer, to ask next time
  bool unchanged = false;  // the server answered 304 to the validators given: `bytes` is empty
};
// The body of the manifest, or of a document published beside it (its signature), as served: fetched
// like the manifest, at most kMaxManifestBytes of it. `check` judges the answer's head and must refuse
// a status other than 200; with validators of a kept copy, a 304 is taken before it.
core::Result<Document> FetchDocument(const core::Context& ctx, const core::HttpClient& client, const std::string& url,
                                     std::chrono::milliseconds noData, const core::HeadFn& check,
                                     const core::Validators& since = {});
// The manifest's own check: "manifest: HTTP <status line>" for a status other than 200.
core::Result<void> CheckStatus(const core::Response& res);

// Decodes and validates.
core::Result<Manifest> Parse(std::string_view bytes);

// The manifest as JSON: members in the order of the records above, the optional display members left
// out when empty (and "optional" when false), every other member always written.
core::OrderedJson ToJson(const Manifest& m);
core::OrderedJson ToJson(const Package& p);

}  // namespace tavrin::manifest
