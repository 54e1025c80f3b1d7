#pragma once
// The callback through which workers write journal lines without knowing the application object.

#include <functional>
#include <string>
#include <vector>

namespace tavrin::core {

// One journal line: a stable key, an English printf-style format (%s, %d, %v) and its arguments, each
// already in its plain text form, in the order of the format.
using JournalFn =
    std::function<void(const std::string& key, const std::string& format, const std::vector<std::string>& args)>;

}  // namespace tavrin::core
