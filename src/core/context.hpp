#pragma once
// Cancellation and deadlines for operations that wait. A Context is a cheap handle to shared state;
// copies refer to the same context. Children end when their parent ends, never the other way round.

#include <chrono>
#include <memory>
#include <optional>

#include "core/error.hpp"

namespace tavrin::core {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends on its own.
  static Context Background();

  // A child that can be cancelled on its own and ends with this one.
  [[nodiscard]] Context WithCancel() const;
  // A child that also ends at the given time (or at this context's deadline, if earlier).
  [[nodiscard]] Context WithDeadline(Clock::time_point deadline) const;
  [[nodiscard]] Context WithTimeout(Clock::duration timeout) const;

  // Ends this context and all of its children. Later calls do nothing.
  void Cancel() const;

  bool Done() const;
  // Why the context ended ("context canceled" or "context deadline exceeded"), or nothing while it runs.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Waits for the duration or until the context ends. True when the whole duration passed.
  bool Sleep(Clock::duration duration) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context child(std::optional<Clock::time_point> deadline) const;
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::core
