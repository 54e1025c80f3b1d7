/*
 * Computes randomly spread pauses, and parks pollers on a context that Presence::Set cancels and
 * replaces at each change of visibility.
 */
#include "core/pacing.hpp"

#include <algorithm>
#include <random>

namespace tavrin::core {

Millis Jittered(Millis d, double spread) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> part(-spread, spread);
  // With a spread of 0.15, 1000 ms becomes about 850 to 1150 ms.
  return std::max(Millis{0}, Millis(static_cast<Millis::rep>(static_cast<double>(d.count()) * (1.0 + part(rng)))));
}

Millis Backoff::Next(std::chrono::seconds asked) {
  const Millis pause = Jittered(next_);
  next_ = std::min(ceiling_, next_ * 2);
  // Applied after the jitter, which therefore cannot shorten the server's wait; `asked` does not
  // affect the doubling.
  return std::max<Millis>(pause, asked);
}

void Presence::Set(bool shown) {
  std::optional<Context> ended;
  {
    std::lock_guard lock(mu_);
    if (shown == shown_) return;
    shown_ = shown;
    ended = phase_;
    phase_ = life_.WithCancel();
  }
  // Cancelled after the unlock, with the new phase already in place for the waiters it wakes.
  ended->Cancel();
}

bool Presence::Shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

std::optional<Context> Presence::WhileShown() const {
  for (;;) {
    Context phase = life_;
    {
      std::lock_guard lock(mu_);
      if (life_.Done()) return std::nullopt;
      if (shown_) return phase_;
      phase = phase_;
    }
    // Woken by the next change; the period only bounds one wait.
    phase.Sleep(std::chrono::hours(1));
  }
}

}  // namespace tavrin::core
