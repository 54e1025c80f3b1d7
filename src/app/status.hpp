#pragma once
// The community services on the application object: the game server's live status, cut to a fixed
// record for the page; the mod descriptions, passed through whole and kept in a cache file that answers
// when the site cannot be reached; and the hooks of the chat client.

#include <cstddef>
#include <string_view>

#include "core/json.hpp"

namespace tavrin::app {

inline constexpr std::size_t kStatusLimit = 1 << 20;   // the most of the status document that is read
inline constexpr std::size_t kModDocsLimit = 4 << 20;  // the longest mod descriptions that are taken
inline constexpr std::string_view kModDocsPath = "modpack/mods.ru.json";  // below the site's base, in both modes
inline constexpr std::string_view kModDocsFile = "mods.ru.json";          // the cache, in the data folder
inline constexpr std::string_view kChatPath = "chat/v1/";                 // the chat service, below the site's base

// The status record for the page, built from the decoded status document: every key always present, the
// server's "online" true only for the boolean true, players given as names become objects with "name",
// defeated bosses counted against the eight boss keys, and raids off when the world preset says
// "raids_none". Members of the wrong type count as absent; nothing else of the document passes.
core::OrderedJson reshapeStatus(const core::Json& doc);

}  // namespace tavrin::app
