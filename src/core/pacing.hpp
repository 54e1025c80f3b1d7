#pragma once
// The pace of the periodic requests to the community site: a random spread around every period, so that
// launchers started at one moment do not keep asking at one moment; growing pauses after failures that
// respect the wait a server asks for; and polling only while the player can see what it brings.

#include <chrono>
#include <mutex>
#include <optional>

#include "core/context.hpp"

namespace tavrin::core {

using Millis = std::chrono::milliseconds;

inline constexpr double kSpread = 0.15;  // how far a period may move either way, as a part of itself

// The duration moved by a random part of up to `spread` of itself, either way.
Millis Jittered(Millis d, double spread = kSpread);

// The pauses after consecutive failures: `first`, doubled after each one up to `ceiling`, each jittered,
// and never shorter than the wait the server asked for ("Retry-After").
class Backoff {
 public:
  Backoff(Millis first, Millis ceiling) : first_(first), ceiling_(ceiling), next_(first) {}
  Millis Next(std::chrono::seconds asked = std::chrono::seconds{0});
  // After a success: the next failure waits `first` again.
  void Reset() { next_ = first_; }

 private:
  Millis first_, ceiling_, next_;
};

// Whether the player can see the window, as contexts: tasks that poll for the window wait while it is
// hidden, a hide ends what they are doing, and a show lets them go on at once.
class Presence {
 public:
  Presence(Context life, bool shown) : life_(std::move(life)), shown_(shown), phase_(life_.WithCancel()) {}
  void Set(bool shown);
  bool Shown() const;
  // Waits while the window is hidden; then gives a context that ends when it is hidden again (or when
  // `life` ends). Nothing once `life` has ended.
  std::optional<Context> WhileShown() const;

 private:
  mutable std::mutex mu_;
  Context life_;
  bool shown_;
  Context phase_;  // ends at the next change
};

}  // namespace tavrin::core
