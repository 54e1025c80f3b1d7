#include "updates.hpp"

#include <string>

#include <fmt/format.h>

namespace tavrin::launcher {

namespace {

// A newer build to install, or "" (a failed look has written its journal line).
std::string look(const core::Context& parent, app::App& a, const UpdateTiming& timing) {
  const core::Context ctx = parent.WithTimeout(timing.findLimit);
  auto found = a.FindUpdate(ctx);
  ctx.Cancel();
  return found.value_or("");
}

void install(app::App& a, bool verify, const std::function<bool()>& unattended = {}) {
  // Update returns only when it could not install; a success restarts the program.
  if (auto updated = a.Update(verify, unattended); !updated) a.processLog(fmt::format("auto-update: {}", updated.error()));
}

}  // namespace

void UpdateAtStart(app::App& a, bool stand, const UpdateTiming& timing) {
  if (stand || !a.AutoUpdate()) return;
  if (!look(core::Context::Background(), a, timing).empty()) install(a, a.VerifyOnBoot());
}

void RunUpdateTicker(const core::Context& life, app::App& a, bool stand, const std::function<bool()>& hidden,
                     const UpdateTiming& timing) {
  while (life.Sleep(timing.every)) {
    if (stand) continue;
    if (!look(life, a, timing).empty() && a.AutoUpdate() && hidden()) install(a, false, hidden);
  }
}

}  // namespace tavrin::launcher
