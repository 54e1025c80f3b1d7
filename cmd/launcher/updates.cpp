#include "updates.hpp"

#include <string>

#include <fmt/format.h>

namespace tavrin::launcher {

namespace {

// A newer build to install, or "" when there is none; a failed look has written its journal line.
core::Result<std::string> look(const core::Context& parent, app::App& a, const UpdateTiming& timing) {
  const core::Context ctx = parent.WithTimeout(timing.findLimit);
  auto found = a.FindUpdate(ctx);
  ctx.Cancel();
  return found;
}

void install(app::App& a, bool verify, const std::function<bool()>& unattended = {}) {
  // Update returns only when it could not install; a success restarts the program.
  if (auto updated = a.Update(verify, unattended); !updated) a.processLog(fmt::format("auto-update: {}", updated.error()));
}

}  // namespace

void UpdateAtStart(app::App& a, bool stand, const UpdateTiming& timing) {
  if (stand || !a.AutoUpdate()) return;
  if (!look(core::Context::Background(), a, timing).value_or("").empty()) install(a, a.VerifyOnBoot());
}

void RunUpdateTicker(const core::Context& life, app::App& a, bool stand, const std::function<bool()>& hidden,
                     const UpdateTiming& timing) {
  // Each period moves a little either way, so that launchers started together do not keep asking the
  // site together; after a failed look the pauses grow, and are at least what the site asked for.
  core::Backoff failed(timing.every, timing.ceiling);
  core::Millis pause = core::Jittered(timing.every);
  while (life.Sleep(pause)) {
    pause = core::Jittered(timing.every);
    if (stand) continue;
    auto found = look(life, a, timing);
    if (!found) {
      if (!life.Done()) pause = failed.Next(a.ManifestAskedWait());
      continue;
    }
    failed.Reset();
    if (!found->empty() && a.AutoUpdate() && hidden()) install(a, false, hidden);
  }
}

}  // namespace tavrin::launcher
