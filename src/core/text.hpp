#pragma once
// Small text helpers shared by the modules.

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tavrin::core {

// Whether two texts are equal without regard to ASCII letter case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace tavrin::core
