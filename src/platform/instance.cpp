// What every system's instance lock shares: the raise handler, set from one thread and run from the
// lock's own.

#include "platform/platform.hpp"

namespace tavrin::platform {

void InstanceLock::OnRaise(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void InstanceLock::raise() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    // A failing handler must not end the lock's thread.
  }
}

}  // namespace tavrin::platform
