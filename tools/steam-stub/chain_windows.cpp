// Steam for Windows starts the game directly: there is no launch chain to play.

#include "stub.hpp"

namespace stub {

int startChain(const tavrin::steam::Install&, const std::vector<std::string>&) {
  return refuse("the game's Linux builds do not run on Windows");
}

std::optional<int> chainProgram(const std::string&, const std::vector<std::string>&) { return std::nullopt; }

}  // namespace stub
