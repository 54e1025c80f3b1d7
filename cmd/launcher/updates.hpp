#pragma once
// The launcher's own updates around the window: one look before the window exists, and a look every ten
// minutes for the life of the program that installs a found build only while the player is not looking.

#include <chrono>
#include <functional>

#include "app/app.hpp"
#include "core/context.hpp"
#include "core/pacing.hpp"

namespace tavrin::launcher {

struct UpdateTiming {
  std::chrono::milliseconds every = std::chrono::minutes(10);  // between two periodic looks (jittered); the first is one period after the start
  std::chrono::milliseconds ceiling = std::chrono::hours(1);   // the longest pause after failed looks
  std::chrono::milliseconds findLimit = std::chrono::seconds(20);  // how long one look at the manifest may take
};

// Before the window: when automatic updates are on (and never on the test bench), looks for a newer
// build and installs it, restarting with "--verify" when this start had it; an install that returns
// failed and goes to the process log as "auto-update: <error>". A failed look has its journal line
// already.
void UpdateAtStart(app::App& a, bool stand, const UpdateTiming& timing = {});

// The periodic task, until `life` ends: each period (moved at random by up to 15 % either way; after a
// failed look, growing pauses of at least the wait the site asked for) it looks for a newer build (which also refreshes the
// page's update and modpack notices) and installs it only when automatic updates are on and `hidden`
// says the window is in the tray at that moment, and still says so right before the swap (when no sync
// was asked for meanwhile either). Does nothing on the test bench.
void RunUpdateTicker(const core::Context& life, app::App& a, bool stand, const std::function<bool()>& hidden,
                     const UpdateTiming& timing = {});

}  // namespace tavrin::launcher
