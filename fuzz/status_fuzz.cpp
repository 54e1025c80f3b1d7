// Feeds arbitrary bytes to the status reading: the JSON decoding, the reshaping into the status record and
// the writing of that record for the page. The record always has its fixed shape, whatever the document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin;
  auto doc = core::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc || !doc->is_object()) return 0;
  auto record = app::reshapeStatus(*doc);
  (void)core::Dump(record);

  const auto& world = record["world"];
  const auto& online = record["players"]["online"];
  const auto& bosses = core::Member(core::Member(*doc, "world"), "bosses");
  bool shaped = record.size() == 6 && record["server"]["online"].is_boolean() && record["players"]["count"].is_number() &&
                world["bosses_total"] == 8 && world["raids"].is_boolean() && world["bosses_defeated"].is_number_integer() &&
                world["bosses_defeated"].get<std::size_t>() <= (bosses.is_array() ? bosses.size() : 0) &&
                (online.is_null() || (online.is_array() && !online.empty()));
  if (online.is_array())
    for (const auto& p : online) shaped = shaped && p.is_object();
  if (!shaped) __builtin_trap();
  return 0;
}
