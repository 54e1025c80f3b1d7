#pragma once
// JSON on nlohmann-json. Documents from outside decode with these rules: a missing member or a null leaves
// the field at its zero value, a member of the wrong type is an error. Output never throws: invalid UTF-8
// in a string is replaced.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace tavrin::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Documents nested deeper than this are refused: copying or writing a value recurses once per level, so a
// few hundred kilobytes of brackets from a hostile site would otherwise overflow the stack.
inline constexpr int kMaxJsonDepth = 512;

Result<Json> ParseJson(std::string_view text);

// Compact when indent < 0, else indented by that many spaces per level.
std::string Dump(const Json& value, int indent = -1);
std::string Dump(const OrderedJson& value, int indent = -1);

// Reads member `key` of `object` into `out` by the rules above. `object` must be an object or null.
Result<void> Get(const Json& object, std::string_view key, std::string& out);
Result<void> Get(const Json& object, std::string_view key, bool& out);
Result<void> Get(const Json& object, std::string_view key, std::int64_t& out);
Result<void> Get(const Json& object, std::string_view key, double& out);
Result<void> Get(const Json& object, std::string_view key, std::vector<std::string>& out);

// The member, or null when the object lacks it (or is not an object).
const Json& Member(const Json& object, std::string_view key);

// The JSON type of a value in words, as decoding errors name it ("string", "number", "object", ...).
std::string_view TypeName(const Json& value);

}  // namespace tavrin::core
