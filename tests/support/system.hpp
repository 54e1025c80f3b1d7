#pragma once
// What tests expect differently by the nature of the system they run on.

namespace tavrin::testing {

// Whether files carry POSIX permission bits (on Windows they do not: only a read-only attribute).
extern const bool kModeBits;

}  // namespace tavrin::testing
