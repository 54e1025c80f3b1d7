#pragma once
// Standard base64 with padding.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin::core {

std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace tavrin::core
