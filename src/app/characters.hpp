#pragma once
// The player's characters. The launcher keeps the characters that play on the community server in a
// folder of its own, "tavrin", inside the game's characters folder. At a sync it asks the site which
// characters belong to the player's Steam account and copies each one it does not hold yet from the game's
// characters folder or from the game's Steam Cloud folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/journal.hpp"

namespace tavrin::app {

namespace fs = std::filesystem;


// How much of the site's characters document is read.
inline constexpr std::size_t kCharactersDocLimit = 1 << 20;

// The game's characters folder: "<save folder>/characters_local" in the test-bench mode (a save folder is
// set), else "characters_local" in the game's data folder (steam::GameDataDir).
fs::path charactersDir(const std::string& saveDir, const fs::path& gameData);

// <Steam folder>/userdata/<account id>/<app id>/remote/characters, or an empty string when the Steam ID
// is no individual account's.
std::string cloudCharactersDir(const fs::path& steamDir, const std::string& steamID, std::int64_t appID);

// The site's characters document beside the manifest: a final "manifest.json" replaced by
// "characters.json", which is otherwise appended.
std::string charactersURL(const std::string& manifestURL);

// The key of an account in the characters document: the SHA-256 of the Steam ID's text in hex.
std::string accountKey(const std::string& steamID);

// The account's character names from the site; an empty Steam ID gives none without a request.
core::Result<std::vector<std::string>> serverCharacters(const core::Context& ctx, const core::HttpClient& http,
                                                        const std::string& url, const std::string& steamID);

// Copies the named characters that the launcher's folder lacks into it (in lower case), from the
// characters folder or else the Steam Cloud folder (when not empty); an existing copy is never replaced.
// Writes "missing.txt" with the names found nowhere, or removes it when there are none, and gives them.
core::Result<std::vector<std::string>> migrateCharacters(const fs::path& charsDir, const std::string& cloudDir,
                                                         const std::vector<std::string>& names);

// What the whole migration for a located game needs.
struct CharacterSources {
  fs::path steamDir;        // the located Steam folder
  std::string manifestURL;  // the manifest's URL; the characters document lies beside it
  std::string saveDir;      // the test-bench save folder, or empty
  fs::path gameData;        // the game's data folder
  std::int64_t appID = 0;
};

// The whole migration: the Steam account, its characters on the site and the copies. Failures become
// "characters_err" journal lines; a migration with names writes the "characters" line.
void migrateAccountCharacters(const core::Context& ctx, const core::HttpClient& http, const CharacterSources& sources,
                              const core::JournalFn& journal);

// The sorted names of the "<name>.fch" files in a folder; none when it cannot be read.
std::vector<std::string> listCharacters(const fs::path& dir);

// The characters in the launcher's character folder.
std::vector<std::string> Characters(const std::string& saveDir, const fs::path& gameData);

// Whether the launcher's character folder holds "<name>.fch" (the name as given). A name that could
// name a path rather than a file in that folder is refused without looking.
bool hasCharacter(const std::string& saveDir, const fs::path& gameData, const std::string& name);

// Copies one file. The copy is written beside the destination and renamed into place, so a failed copy
// leaves no partial file behind.
core::Result<void> copyFile(const fs::path& from, const fs::path& to);

}  // namespace tavrin::app
