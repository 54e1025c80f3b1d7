/*
 * Brings the characters that the server lists for a Steam account into a folder of the launcher's
 * own, and answers what lies in that folder. The account pass finds the Steam ID, asks the server
 * document for the names under the ID's hash, then copies each character that the own folder
 * lacks, from the local saves first and the Steam Cloud copy second. Names without a usable file
 * end up in a text list beside the copies. The functions share no state in memory: the folder
 * itself records what is done, so the pass can be repeated.
 */
#include "app/characters.hpp"

#include <algorithm>
#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "core/sha256.hpp"
#include "steam/steam.hpp"

namespace tavrin::app {

namespace {

constexpr const char* kOwnFolder = "tavrin";
constexpr const char* kMissingList = "missing.txt";
constexpr std::string_view kExtension = ".fch";

// A character name names a file in one folder and nothing else: no folder steps, no separators of any
// system, no drive letters or streams, no control characters.
bool plainName(std::string_view name) {
  // An empty name would give a file called just ".fch". The search for ".." covers the whole name,
  // so "a..b" is refused too.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would pass for
    // control characters without this cast.
    auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
  });
}

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

fs::path charactersDir(const std::string& saveDir, const fs::path& gameData) {
  if (!saveDir.empty()) return core::PathFromUtf8(saveDir) / "characters_local";
  return gameData / "characters_local";
}

// The result is empty when no account ID can be had from the Steam ID; migrateCharacters then
// leaves the cloud out of its sources.
std::string cloudCharactersDir(const fs::path& steamDir, const std::string& steamID, std::int64_t appID) {
  const auto account = steam::AccountID(steamID);
  if (!account) return "";
  const fs::path user = core::PathFromUtf8(std::to_string(*account));
  return core::Utf8FromPath(steamDir / "userdata" / user / core::PathFromUtf8(std::to_string(appID)) / "remote" / "characters");
}

// The document is looked for beside the manifest: "x/manifest.json" gives "x/characters.json". Any
// other address gets the name appended as it is, with no slash added, so "x/" works and "x" gives
// "xcharacters.json".
std::string charactersURL(const std::string& manifestURL) {
  constexpr std::string_view manifest = "manifest.json";
  if (manifestURL.ends_with(manifest)) return manifestURL.substr(0, manifestURL.size() - manifest.size()) + "characters.json";
  return manifestURL + "characters.json";
}

std::string accountKey(const std::string& steamID) { return core::Sha256Hex(steamID); }

core::Result<std::vector<std::string>> serverCharacters(const core::Context& ctx, const core::HttpClient& http,
                                                        const std::string& url, const std::string& steamID) {
  // Without a Steam ID there is no account to look up, so the answer is an empty list and no
  // request is made.
  if (steamID.empty()) return std::vector<std::string>{};
  auto body = http.Fetch(ctx, core::Request{.url = url}, kCharactersDocLimit, [&url](const core::Response& res) -> core::Result<void> {
    if (res.status != 200) return core::Failf("{}: HTTP {}", url, res.statusLine);
    return {};
  });
  if (!body) return core::Fail(body.error());

  auto doc = core::ParseJson(body->data);
  if (!doc) return core::Fail(doc.error());
  // A null document passes here, as null accounts do below; any other type that is not an object
  // is an error.
  if (!doc->is_object() && !doc->is_null()) {
    return core::Failf("json: cannot unmarshal {} into the characters document", core::TypeName(*doc));
  }
  const core::Json& accounts = core::Member(*doc, "accounts");
  if (!accounts.is_object() && !accounts.is_null()) {
    return core::Failf("json: cannot unmarshal {} into field \"accounts\" of type object", core::TypeName(accounts));
  }
  std::vector<std::string> names;
  if (auto got = core::Get(accounts, accountKey(steamID), names); !got) return core::Fail(got.error());
  return names;
}

// Returns the sorted names that could not be brought over. A name that is not plain counts as
// missing and never reaches a path, since the names come from the server.
core::Result<std::vector<std::string>> migrateCharacters(const fs::path& charsDir, const std::string& cloudDir,
                                                         const std::vector<std::string>& names) {
  const fs::path own = charsDir / kOwnFolder;
  if (auto made = core::MakeDirs(own); !made) return core::Fail(made.error());

  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!plainName(name)) {
      missing.push_back(name);
      continue;
    }
    // Files are looked up and stored in lower case: "Bjorn" becomes "bjorn.fch".
    const fs::path file = core::PathFromUtf8(vdf::Lower(name) + std::string(kExtension));
    // A copy already in the own folder is never overwritten, so what was played on it since is
    // kept.
    if (isFile(own / file)) continue;

    // The order decides: the cloud copy is taken only when the local folder has no such file.
    std::vector<fs::path> sources{charsDir / file};
    if (!cloudDir.empty()) sources.push_back(core::PathFromUtf8(cloudDir) / file);
    auto source = std::find_if(sources.begin(), sources.end(), isFile);
    if (source == sources.end()) {
      missing.push_back(name);
      continue;
    }
    // A failed copy ends the pass before the list of missing names is touched. Files copied so far
    // stay and are skipped next time.
    if (auto copied = copyFile(*source, own / file); !copied) return core::Fail(copied.error());
  }

  std::sort(missing.begin(), missing.end());
  const fs::path list = own / kMissingList;
  if (!missing.empty()) {
    if (auto written = core::WriteFile(list, join(missing, "\n") + "\n"); !written) return core::Fail(written.error());
  } else {
    std::error_code ec;
    // The list of an earlier pass would be out of date now. Removing a file that is not there sets
    // no error.
    fs::remove(list, ec);
    if (ec) return core::Fail(core::SystemError("remove", core::Utf8FromPath(list), ec));
  }
  return missing;
}

void migrateAccountCharacters(const core::Context& ctx, const core::HttpClient& http, const CharacterSources& sources,
                              const core::JournalFn& journal) {
  const std::string id = steam::SteamID(sources.steamDir);
  auto names = serverCharacters(ctx, http, charactersURL(sources.manifestURL), id);
  if (!names) {
    journal("characters_err", "characters: %v", {names.error().Message()});
    return;
  }
  // The Steam Cloud copies belong to the normal game; the test bench keeps its own saves.
  const std::string cloud = sources.saveDir.empty() ? cloudCharactersDir(sources.steamDir, id, sources.appID) : "";
  auto missing = migrateCharacters(charactersDir(sources.saveDir, sources.gameData), cloud, *names);
  if (!missing) {
    journal("characters_err", "characters: %v", {missing.error().Message()});
    return;
  }
  // An account without characters on the server leaves no journal line.
  if (!names->empty()) {
    journal("characters", "characters on the server for this account: %s; without a file here: %s",
            {join(*names, ", "), join(*missing, ", ")});
  }
}

// Gives the sorted names without their extension; a folder that is missing or cannot be read to
// its end gives an empty list, not a partial one.
std::vector<std::string> listCharacters(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, so that one entry whose type cannot be read does not discard the whole
    // list.
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    std::string name = core::Utf8FromPath(it->path().filename());
    // The extension must match in lower case, which also keeps the list of missing names out.
    if (!name.ends_with(kExtension) || name.size() == kExtension.size()) continue;
    name.resize(name.size() - kExtension.size());
    names.push_back(std::move(name));
  }
  if (ec) return {};
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Characters(const std::string& saveDir, const fs::path& gameData) {
  return listCharacters(charactersDir(saveDir, gameData) / kOwnFolder);
}

// The name must be spelled as its file is, as listCharacters returns it; it is not lowered here.
bool hasCharacter(const std::string& saveDir, const fs::path& gameData, const std::string& name) {
  if (!plainName(name)) return false;
  return isFile(charactersDir(saveDir, gameData) / kOwnFolder / core::PathFromUtf8(name + std::string(kExtension)));
}

core::Result<void> copyFile(const fs::path& from, const fs::path& to) {
  auto bytes = core::ReadFile(from);
  if (!bytes) return core::Fail(bytes.error());
  // A half-written file would pass as present in the next migrateCharacters and never be copied
  // again, hence the atomic write.
  return core::WriteFileAtomic(to, *bytes);
}

}  // namespace tavrin::app
