// What every system's instance lock shares: the raise handler, set from one thread and run from the
// lock's own, and the wait for a holder that is going.

#include "platform/platform.hpp"

#include <algorithm>
#include <thread>

namespace tavrin::platform {

void InstanceLock::OnRaise(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

bool InstanceLock::raise() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  if (!handler) return false;
  try {
    handler();
  } catch (...) {
    // A failing handler must not end the lock's thread.
  }
  return true;
}

std::unique_ptr<InstanceLock> AwaitInstanceLock(const std::string& name, std::chrono::milliseconds limit, int holder,
                                                std::chrono::milliseconds pause) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto lock = TakeInstanceLock(name)) return lock;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return nullptr;
    const auto wait = std::min(pause, left);
    if (holder > 0 && WaitForExit(holder, wait)) return TakeInstanceLock(name);
    if (holder <= 0) std::this_thread::sleep_for(wait);
  }
}

}  // namespace tavrin::platform
