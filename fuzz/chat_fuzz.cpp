// Feeds arbitrary bytes to the chat answer decoder. An answer that decodes, written again with the page's
// form of its lines, must decode to the same answer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chat/chat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin;
  auto answer = chat::ParseAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  core::OrderedJson doc = {{"seq", answer->Seq}, {"messages", chat::ToJson(answer->Messages)}};
  auto again = chat::ParseAnswer(core::Dump(doc));
  if (!again || again->Seq != answer->Seq || again->Messages != answer->Messages) __builtin_trap();
  return 0;
}
