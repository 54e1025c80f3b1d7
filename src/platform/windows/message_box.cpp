// Message boxes.

#include <windows.h>

#include "core/windows.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

// Blocks the calling thread until the box is dismissed; flags pass through unchanged, so
// MessageBoxFlags must keep the system's MB_ICON values.
void MessageBox(const std::string& caption, const std::string& text, unsigned flags) {
  ::MessageBoxW(nullptr, core::WideFromUtf8(text).c_str(), core::WideFromUtf8(caption).c_str(), flags);
}

}  // namespace tavrin::platform
