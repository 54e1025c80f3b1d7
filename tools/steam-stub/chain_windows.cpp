// Steam for Windows starts the game directly: there is no launch chain to play.

#include "stub.hpp"

namespace stub {

bool linuxSteam() { return false; }

int startChain(const Game&, const std::vector<std::string>&) {
  return refuse("the game's Linux builds do not run on Windows");
}

std::optional<int> chainProgram(const std::string&, const std::vector<std::string>&) { return std::nullopt; }

}  // namespace stub
