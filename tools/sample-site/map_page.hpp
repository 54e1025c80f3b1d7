#pragma once
// The live map pages of the sample site ("map/" in Russian, "map-en/" in English): a drawn world with the
// online players, portals, or the world's facts, which pans and zooms with the keys that the launcher
// forwards to its frame.

#include <string>

namespace tavrin::sample {

// `page` is "" or "index.html" (the map), "world.html", "portals.html" or "players.html".
std::string MapPage(bool english, const std::string& page);

}  // namespace tavrin::sample
