/*
 * Converts through Microsoft's localtime_s: result argument first, zero meaning success.
 */
#include <time.h>

#include "core/time.hpp"

namespace tavrin::core {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  if (::localtime_s(&tm, &t) != 0) tm = {};
  return tm;
}

}  // namespace tavrin::core
