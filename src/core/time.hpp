#pragma once
// The calendar time of the local time zone.

#include <ctime>

namespace tavrin::core {

// The local calendar time of `t`; all fields zero when the system cannot convert it.
std::tm LocalTime(std::time_t t);

}  // namespace tavrin::core
