/*
 * Breaks a time into local calendar fields with the reentrant localtime_r.
 */
#include <time.h>

#include "core/time.hpp"

namespace tavrin::core {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) tm = {};
  return tm;
}

}  // namespace tavrin::core
