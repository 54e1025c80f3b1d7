/*
 * Turns text into JSON values and back, and reads typed members out of a parsed object. Parse
 * errors and type mismatches come back as failed Results, not exceptions. Each Get finds its value
 * through Member, so a missing member and an explicit null look alike: success with `out`
 * untouched. `out` is written only after the type check, so a default set by the caller also
 * survives an error.
 */
#include "core/json.hpp"

#include <cmath>
#include <limits>

namespace tavrin::core {

namespace {

// Member returns a reference, so its null has to outlive the call; lookups that find nothing share
// this one.
const Json kNull;

Error typeError(const Json& value, std::string_view key, std::string_view want) {
  return Error(fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", TypeName(value), key, want));
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  // Thrown out of the callback to stop the parse at once; returning false there would only drop
  // the value and read on.
  struct TooDeep {};
  try {
    return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
      // The outermost bracket arrives with depth 0, so 512 nested levels pass and the bracket that
      // opens the 513th throws.
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && depth >= kMaxJsonDepth)
        throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    return Fail(Error(fmt::format("invalid JSON: nested deeper than {} levels", kMaxJsonDepth)));
  } catch (const Json::exception& e) {
    return Fail(Error(fmt::format("invalid JSON: {}", e.what())));
  }
}

std::string Dump(const Json& value, int indent) { return value.dump(indent, ' ', false, Json::error_handler_t::replace); }

std::string Dump(const OrderedJson& value, int indent) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

// Unless it is the shared null, the result points into `object` and is valid only while that lives
// unchanged.
const Json& Member(const Json& object, std::string_view key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string_view TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

Result<void> Get(const Json& object, std::string_view key, std::string& out) {
  const Json& v = Member(object, key);
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(typeError(v, key, "string"));
  out = v.get<std::string>();
  return {};
}

Result<void> Get(const Json& object, std::string_view key, bool& out) {
  const Json& v = Member(object, key);
  if (v.is_null()) return {};
  if (!v.is_boolean()) return Fail(typeError(v, key, "bool"));
  out = v.get<bool>();
  return {};
}

Result<void> Get(const Json& object, std::string_view key, std::int64_t& out) {
  const Json& v = Member(object, key);
  if (v.is_null()) return {};
  // An unsigned number also counts as an integer in nlohmann, so it is told apart first.
  if (v.is_number_unsigned()) {
    // 9223372036854775807 still fits; one more would turn negative in the cast below, so it is
    // refused.
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fail(typeError(v, key, "int64"));
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  // Parsed text gets here with negative integers only. A number written as 1.0 is a float and
  // falls through to the error.
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  return Fail(typeError(v, key, "int64"));
}

Result<void> Get(const Json& object, std::string_view key, double& out) {
  const Json& v = Member(object, key);
  if (v.is_null()) return {};
  // Integers pass too: 3 is read as 3.0.
  if (!v.is_number()) return Fail(typeError(v, key, "float64"));
  out = v.get<double>();
  return {};
}

Result<void> Get(const Json& object, std::string_view key, std::vector<std::string>& out) {
  const Json& v = Member(object, key);
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(typeError(v, key, "[]string"));
  // Collected apart, so that a bad item leaves `out` as it was and success replaces its old
  // contents.
  std::vector<std::string> items;
  for (const auto& item : v) {
    // A null item keeps its place as an empty string: ["a", null, "b"] gives three strings.
    if (item.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!item.is_string()) return Fail(typeError(item, key, "string"));
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return {};
}

}  // namespace tavrin::core
